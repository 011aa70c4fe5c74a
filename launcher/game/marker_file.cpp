#include "game/marker_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/io_error.h"
#include "game/game_context.h"
#include "os/file_io.h"

namespace velmoran::game {

Status write_marker_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(io_error_message(BUILD_FILES_ERROR, errno));
  if (const int error = os::write_all(fd, bytes); error != 0) {
    ::close(fd);
    return fail(io_error_message(BUILD_FILES_ERROR, error));
  }
  if (::close(fd) != 0) return fail(io_error_message(BUILD_FILES_ERROR, errno));
  return {};
}

}  // namespace velmoran::game
