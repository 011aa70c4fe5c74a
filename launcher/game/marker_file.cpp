#include "game/marker_file.h"

#include <fcntl.h>

#include "common/io_error.h"
#include "game/game_context.h"
#include "os/file_io.h"

namespace velmoran::game {

Status write_marker_file(const std::filesystem::path& path, std::string_view bytes) {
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
