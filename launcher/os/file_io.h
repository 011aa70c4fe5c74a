// The plain descriptor work every file-writing part of the launcher shares: the owned descriptor,
// complete writes, small whole-file reads, random names for temporary entries and the raw
// openat2 call. Failures are system errors (std::error_code with the errno). Any thread; a
// UniqueFd belongs to the one thread that uses it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmoran::os {

template <class T>
using SysResult = std::expected<T, std::error_code>;

// The errno of the call that just failed.
std::unexpected<std::error_code> last_error();

// An owned descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();
  // Closes now and reports what close said (a late write error shows up here).
  SysResult<void> close();

 private:
  int fd_ = -1;
};

// Opens `path` with close-on-exec, going on after interruptions.
SysResult<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The whole content of a regular file; none when it cannot be opened or read, or is anything
// else (a folder, a FIFO, a device), which is never waited on or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes all of `bytes` to fd, going on after interruptions and partial writes (EIO for a write
// that wrote nothing).
SysResult<void> write_all(int fd, std::string_view bytes);

// The file's data reach the disk (fdatasync, going on after interruptions).
SysResult<void> flush_data(int fd);

// Starts writing `length` bytes of the file's dirty data from `offset` to the disk without
// waiting for it (sync_file_range), so a later flush finds most of it written. Only a head
// start: it makes nothing durable.
SysResult<void> start_write_back(int fd, std::uint64_t offset, std::uint64_t length);

// Starts the disk on a file as it is written, a step at a time, so that a large file does not
// reach its flush with all of its data still in memory. One per file being written.
class WriteBackPacer {
 public:
  static constexpr std::uint64_t STEP = 8u << 20;
  // After the file's written bytes have reached `reached`.
  SysResult<void> wrote(int fd, std::uint64_t reached) {
    if (reached < started_ + STEP) return {};
    return start_from_last(fd, reached);
  }
  // After the last write: the rest since the last step.
  SysResult<void> finish(int fd, std::uint64_t reached) {
    if (reached <= started_) return {};
    return start_from_last(fd, reached);
  }

 private:
  SysResult<void> start_from_last(int fd, std::uint64_t reached) {
    auto started = start_write_back(fd, started_, reached - started_);
    started_ = reached;
    return started;
  }

  std::uint64_t started_ = 0;
};

// Everything written to the file system that holds fd reaches the disk, data and metadata of
// every file there (syncfs, going on after interruptions): one flush in place of one per file.
// A write-back error of any file since fd was opened fails it.
SysResult<void> flush_file_system(int fd);

// `prefix` followed by six random letters and digits, for a fresh temporary entry.
SysResult<std::string> random_name(std::string_view prefix);

// The openat2 system call (no libc wrapper exists) with close-on-exec added: the descriptor, or
// -1 with errno set. Interruptions are retried; every other failure is the caller's to judge.
int call_openat2(int dir, const char* path, int flags, mode_t mode, std::uint64_t resolve);

}  // namespace velmoran::os
