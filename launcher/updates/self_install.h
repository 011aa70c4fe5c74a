// Installing a checked package in place of the running launcher, so that a failure at any step
// leaves a launcher that starts: the package is written beside the program and must say the
// announced version before it is switched in; the old program is kept until the new one has
// taken the single-instance lock, and put back (with the lock taken again) when it does not.
// Where the program may not be replaced (a system package, a read-only folder, a file replaced
// on disk while it ran), the package becomes the player's own copy instead, which every start
// of the program runs (player_copy.h).
// Threads: any worker thread; it blocks while files are written and the new program starts.
// No lock of the launcher may be held but the pending update's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/version_probe.h"

namespace velmoran::updates {

// Where an install may put the new program, and how it restarts.
struct InstallTarget {
  // The running program's file; none when it is unknown or was replaced on disk.
  std::optional<std::filesystem::path> executable;
  // The player's own copy (player_copy_path()); none when no data folder is known.
  std::optional<std::filesystem::path> player_copy;
  std::vector<std::string> arguments;  // this copy's argv, argv[0] first
  // The package manager's folder: a program below it (but not below its local/) is never
  // replaced.
  std::filesystem::path system_folder = "/usr";
  std::chrono::milliseconds version_limit = VERSION_PROBE_LIMIT;
  // How long the new program may take to take over the single-instance lock.
  std::chrono::milliseconds start_limit = std::chrono::seconds(60);
};

// The running program's own file, the player's copy and this process's arguments.
InstallTarget running_install_target();

// What the running launcher lends an install of its single-instance lock.
struct InstanceHandOver {
  std::function<void()> release;  // lets go of the lock, so the new program becomes the first copy
  std::function<bool()> reclaim;  // takes it back after a failed start
  // True once the new program (its pid given) holds the lock; false when it ended first or the
  // limit passed.
  std::function<bool(pid_t, std::chrono::milliseconds)> await_successor;
};

enum class InstallProblem {
  cannot_write,     // no folder took the new file; nothing changed
  not_the_release,  // the package is not a launcher that says the announced version; removed
  cannot_start,     // the new program did not take over; the old one is back and holds the lock
};

// Installs `package`, which must print `PRODUCT_NAME version` for --version, and starts it with
// this copy's arguments. Answers the new program's process id once it has taken over; the
// caller then ends this process.
std::expected<pid_t, InstallProblem> install_package(const InstallTarget& target,
                                                     const InstanceHandOver& hand_over,
                                                     std::string_view package,
                                                     std::string_view version);

}  // namespace velmoran::updates
