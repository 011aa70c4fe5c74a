// Direct writes of the instance folder's small marker files (created or truncated, then
// written; no temporary file; a file that already holds the bytes is left as it is). Runs
// inside the synchronisation's task.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velmoran::game {

// Failure: "Ошибка файлов сборки: <system text> (os error N)".
Status write_marker_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmoran::game
