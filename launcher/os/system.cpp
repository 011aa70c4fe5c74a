#include "os/system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "os/file_io.h"

namespace velmoran::os {
namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> user_data_folder() {
  if (auto data_home = absolute_from_environment("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_from_environment("HOME")) return *home / ".local/share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_cache_folder() {
  if (auto cache_home = absolute_from_environment("XDG_CACHE_HOME")) return cache_home;
  if (auto home = absolute_from_environment("HOME")) return *home / ".cache";
  return std::nullopt;
}

uint64_t total_physical_memory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

void reset_inherited_signals() {
  // A parent's SIG_IGN (or SA_NOCLDWAIT) survives exec and has the kernel reap our children
  // itself, so waitpid fails and no exit code is ever read. SIG_DFL with no flags undoes both.
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  sigaction(SIGCHLD, &child_default, nullptr);
  // The mask survives exec too, and every thread started later inherits it.
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &child, nullptr);
}

void harden_standard_streams() {
  signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd && opened != -1) close(opened);
  }
}

void write_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)write_all(fd, line);  // a stream that is gone drops the line
}

}  // namespace velmoran::os
