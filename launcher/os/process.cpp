#include "os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace velmoran::os {
namespace {

std::error_code error_code_of(int code) { return {code, std::system_category()}; }

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool spec_holds_nul(const ProcessSpec& spec) {
  if (holds_nul(spec.program.native()) || holds_nul(spec.working_folder.native())) return true;
  for (const auto& argument : spec.arguments) {
    if (holds_nul(argument)) return true;
  }
  for (const auto& [name, value] : spec.extra_environment) {
    if (holds_nul(name) || holds_nul(value)) return true;
  }
  return false;
}

bool is_replaced(std::string_view entry, const ProcessSpec& spec) {
  for (const auto& [name, value] : spec.extra_environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return true;
    }
  }
  return false;
}

// Owns the "NAME=value" texts of the extra variables and wipes them when dropped: they may hold
// a secret that must not linger in freed memory.
struct Environment {
  std::vector<std::string> added;
  std::vector<char*> pointers;

  explicit Environment(const ProcessSpec& spec) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (!is_replaced(*entry, spec)) pointers.push_back(*entry);
    }
    added.reserve(spec.extra_environment.size());
    for (const auto& [name, value] : spec.extra_environment) {
      added.push_back(name + "=" + value);
    }
    for (auto& text : added) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  ~Environment() {
    for (auto& text : added) explicit_bzero(text.data(), text.size());
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the errno of the first call that failed.
  int prepare(const ProcessSpec& spec) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // A new session: a terminal's hang-up or Ctrl+C aimed at the launcher never reaches the
    // game. Signals we ignore (SIGPIPE) must not stay ignored in Java.
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (int e = posix_spawnattr_setflags(&attributes_, flags)) return e;
    if (int e = posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attributes_, &all)) return e;

    if (int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY,
                                                 0)) {
      return e;
    }
    if (spec.output_fd >= 0) {
      for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        if (int e = posix_spawn_file_actions_adddup2(&actions_, spec.output_fd, stream)) return e;
      }
    }
    if (!spec.working_folder.empty()) {
      if (int e = posix_spawn_file_actions_addchdir_np(&actions_, spec.working_folder.c_str())) {
        return e;
      }
    }
    // Whatever a library of ours opened without close-on-exec stays with us.
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

SysResult<pid_t> start_detached_process(const ProcessSpec& spec) {
  if (spec_holds_nul(spec)) return std::unexpected(error_code_of(EINVAL));
  SpawnSetup setup;
  if (int e = setup.prepare(spec)) return std::unexpected(error_code_of(e));

  std::vector<std::string> argument_texts;
  argument_texts.reserve(spec.arguments.size() + 1);
  argument_texts.push_back(spec.program.native());
  argument_texts.insert(argument_texts.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  argv.reserve(argument_texts.size() + 1);
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  Environment environment(spec);
  pid_t pid = -1;
  const int e = posix_spawn(&pid, spec.program.c_str(), setup.actions(), setup.attributes(),
                            argv.data(), environment.pointers.data());
  if (e != 0) return std::unexpected(error_code_of(e));
  return pid;
}

std::optional<int> wait_for_exit(pid_t pid) {
  int status = 0;
  pid_t ended = -1;
  do {
    ended = waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

SysResult<UniqueFd> open_log_file(const std::filesystem::path& path) {
  // A link put in the log's place is refused, never followed (O_TRUNC on open would empty what
  // it points to); a FIFO there must not hold the launch until someone reads it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(error_code_of(errno));
  UniqueFd log(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::unexpected(error_code_of(errno));
  // Emptied only once it is known to be a plain file of its own.
  if (!S_ISREG(info.st_mode)) return std::unexpected(error_code_of(EINVAL));
  // The game inherits the open file; it gets ordinary blocking writes.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(error_code_of(errno));
  }
  if (ftruncate(fd, 0) != 0) return std::unexpected(error_code_of(errno));
  return log;
}

}  // namespace velmoran::os
