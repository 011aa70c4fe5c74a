// Starting a program that lives on without the launcher, and waiting for it to end.
// posix_spawn with an argument array (no shell, nothing is quoted or split), its own session, the
// default signal mask and dispositions, stdin from /dev/null, stdout and stderr on one given
// descriptor (or this process's own), and no other descriptor of ours. Any thread; no shared state. The environment is
// built from a copy of this process's environment, which is only read, never changed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/beneath.h"

namespace velmoran::os {

struct ProcessSpec {
  std::filesystem::path program;       // run as it is, never looked up in PATH
  std::vector<std::string> arguments;  // after argv[0], which is the program path
  // Added to the inherited environment, each replacing an inherited variable of that name.
  // Their copies inside the spawn call are wiped once the child has its own.
  std::vector<std::pair<std::string, std::string>> extra_environment;
  std::filesystem::path working_folder;  // empty: this process's own
  int output_fd = -1;  // becomes the child's stdout and stderr, sharing one file position;
                       // -1: the child keeps this process's own
};

// The child's pid, or the error: EINVAL when a text holds a NUL (it cannot reach the program
// whole, and a cut argument would start something else), else what the system said.
SysResult<pid_t> start_detached_process(const ProcessSpec& spec);

// Blocks until the process `pid` (a child of ours) ends, waiting for that pid only. Its exit
// code, or none when it was ended by a signal or the wait failed.
std::optional<int> wait_for_exit(pid_t pid);

// Opens `path` for writing, created or emptied, close-on-exec, mode 0644 before the umask.
// Anything there but a regular file is refused untouched: a link (ELOOP; never followed), a
// folder (EISDIR), a FIFO without reader (ENXIO) or another kind of file (EINVAL).
SysResult<UniqueFd> open_log_file(const std::filesystem::path& path);

}  // namespace velmoran::os
