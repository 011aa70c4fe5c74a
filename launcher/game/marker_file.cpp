#include "game/marker_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/io_error.h"
#include "game/game_context.h"
#include "os/file_io.h"

namespace velmoran::game {

namespace {

// true when `path` is a regular file holding exactly `bytes`.
bool already_holds(const std::filesystem::path& path, std::string_view bytes) {
  const auto file = os::open_file(path, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!file || ::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) != bytes.size()) {
    return false;
  }
  std::string held(bytes.size(), '\0');
  std::size_t filled = 0;
  while (filled < held.size()) {
    const ssize_t got = ::read(file->get(), held.data() + filled, held.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return held == bytes;
}

}  // namespace

Status write_marker_file(const std::filesystem::path& path, std::string_view bytes) {
  // A re-check of an unchanged build finds its markers as they are (the manifest's is about a
  // megabyte): reading them back is cheaper than writing them, and writes nothing to the disk.
  if (already_holds(path, bytes)) return {};
  auto file = os::open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file) return fail(io_error_message(BUILD_FILES_ERROR, file.error()));
  if (auto written = os::write_all(file->get(), bytes); !written) {
    return fail(io_error_message(BUILD_FILES_ERROR, written.error()));
  }
  if (auto closed = file->close(); !closed) {
    return fail(io_error_message(BUILD_FILES_ERROR, closed.error()));
  }
  return {};
}

}  // namespace velmoran::game
