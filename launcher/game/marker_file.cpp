#include "game/marker_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/io_error.h"
#include "main/game_context.h"

namespace velmoran {

Status write_marker_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(io_error_message(BUILD_FILES_ERROR, errno));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written == 0 ? EIO : errno;
      ::close(fd);
      return fail(io_error_message(BUILD_FILES_ERROR, error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return fail(io_error_message(BUILD_FILES_ERROR, errno));
  return {};
}

}  // namespace velmoran
