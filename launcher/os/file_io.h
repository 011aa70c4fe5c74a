// Small whole-file reads and complete writes to a descriptor, for the launcher's own small
// files (settings, markers, the managed list) and its console lines. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmoran::os {

// The whole content of a file, none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes all of `bytes` to fd, going on after interruptions and partial writes. Answers 0, or
// the errno of the failure (EIO for a write that wrote nothing).
int write_all(int fd, std::string_view bytes);

}  // namespace velmoran::os
