/*
 * Implements the shared descriptor helpers declared beside it. UniqueFd owns one descriptor and
 * hands it on by release(), so a move, a drop or close() closes it at most once. The open, read,
 * write, sync, getrandom and openat2 wrappers retry on EINTR and turn any other errno into a
 * std::error_code through last_error(). random_name and call_openat2 serve the confined folder
 * code, which builds temporary names and opens paths beneath a folder.
 */
#include "os/file_io.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace velmoran::os {
namespace {

// Every failure reported here is an errno value in the system category, so callers can compare it
// with std::errc.
std::unexpected<std::error_code> file_error_of(int code) {
  return std::unexpected(std::error_code(code, std::system_category()));
}

// Sixty-two characters; each random byte picks one by remainder, e.g. byte 200 gives 200 % 62 =
// 14, the letter 'O'.
constexpr std::string_view NAME_LETTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::unexpected<std::error_code> last_error() { return file_error_of(errno); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The self-move check keeps a descriptor from closing itself.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Ownership is dropped before the call, so even a failed close leaves this object empty and a
// second close does nothing.
SysResult<void> UniqueFd::close() {
  const int fd = release();
  // After EINTR Linux has closed the descriptor all the same; it is no failure of the data.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

SysResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return last_error();
  }
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // A plain open of a FIFO waits for a writer, and a device may never reach its end: the file is
  // opened without waiting and read only when it is a regular file.
  auto file = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return std::nullopt;
  struct stat info {};
  if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

SysResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    // A write that accepts nothing would otherwise loop for ever.
    if (written == 0) return file_error_of(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

SysResult<void> flush_data(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

SysResult<void> start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
  while (::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                           SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

SysResult<void> flush_file_system(int fd) {
  while (::syncfs(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

SysResult<std::string> random_name(std::string_view prefix) {
  unsigned char bytes[6];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may fill fewer bytes than asked, so the loop goes on until all six are set.
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    filled += static_cast<std::size_t>(got);
  }
  std::string name(prefix);
  for (const unsigned char byte : bytes) name += NAME_LETTERS[byte % NAME_LETTERS.size()];
  return name;
}

int call_openat2(int dir, const char* path, int flags, mode_t mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a nonzero mode unless the file may be created, so the mode is passed only with
  // O_CREAT or O_TMPFILE.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR) return -1;
  }
}

}  // namespace velmoran::os
