// Installing a checked package over the running launcher: the package becomes the executable
// (written beside it and renamed over it), the single-instance lock is let go so that the new
// copy does not hand over to this one, and the new copy starts with this one's arguments.
// Ending this process is the caller's last step.
// Threads: any worker thread; it blocks while the file is written and flushed. No lock of the
// launcher may be held but the pending update's.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::updates {

struct InstallTarget {
  std::filesystem::path executable;    // the file to replace
  std::vector<std::string> arguments;  // this copy's argv, argv[0] first
};

// The running program's own file and arguments; none when the system does not tell them.
std::optional<InstallTarget> running_install_target();

enum class InstallProblem {
  cannot_write,  // the folder or file could not be written; the old executable stays
  cannot_start,  // the new executable is in place but did not start
};

// Replaces the target's executable with `package`, calls `release_instance_lock`, and starts
// the new executable. Answers the new process's id.
std::expected<pid_t, InstallProblem> install_package(const InstallTarget& target,
                                                     std::string_view package,
                                                     const std::function<void()>& release_instance_lock);

}  // namespace velmoran::updates
