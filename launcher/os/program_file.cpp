#include "os/program_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "os/file_io.h"

extern char** environ;

namespace velmoran::os {
namespace {

// Closes a descriptor once, at the end of its scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  // Closes now and answers the errno of a failed close (a late write error shows here).
  int close_checked() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string random_suffix() {
  std::array<unsigned char, 6> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  std::string text;
  for (const auto byte : bytes) {
    static constexpr char HEX[] = "0123456789abcdef";
    text += HEX[byte >> 4];
    text += HEX[byte & 15];
  }
  return text;
}

// A new file beside `target`, made for this write only; answers its descriptor or -errno.
int create_beside(const std::filesystem::path& target, std::filesystem::path& made) {
  for (int tries = 0; tries < 8; ++tries) {
    made = target.parent_path() / ("." + target.filename().string() + ".update-" + random_suffix());
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0755);
    if (fd >= 0 || errno != EEXIST) return fd >= 0 ? fd : -errno;
  }
  return -EEXIST;
}

int fsync_folder(const std::filesystem::path& folder) {
  OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

int write_new_file(int fd, std::string_view bytes) {
  // The mode given to open() passed through the umask; an executable must be 0755.
  if (::fchmod(fd, 0755) != 0) return errno;
  if (const auto written = write_all(fd, bytes); !written) return written.error().value();
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::vector<std::string>> running_arguments() {
  const auto text = read_whole_file("/proc/self/cmdline");
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::string> arguments;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

int replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path made;
  const int created = create_beside(target, made);
  if (created < 0) return -created;
  OwnedFd fd(created);
  int error = write_new_file(fd.get(), bytes);
  if (error == 0) error = fd.close_checked();
  if (error == 0 && ::rename(made.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(made.c_str());
    return error;
  }
  // The rename is on disk only once the folder is; a failure here leaves the new file in place,
  // which is what the caller asked for.
  fsync_folder(target.parent_path());
  return 0;
}

std::expected<pid_t, int> start_program(const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawnattr_init(&attributes); error != 0) {
    return std::unexpected(error);
  }
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) {
    posix_spawnattr_destroy(&attributes);
    return std::unexpected(error);
  }
  // This process ignores SIGPIPE and may block signals on its threads; the new one starts with
  // neither.
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  int error = posix_spawnattr_setflags(
      &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &no_signals);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all_signals);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (error == 0) {
    error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(error);
  return pid;
}

}  // namespace velmoran::os
