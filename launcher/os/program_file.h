// The running program's own file and command line, and replacing that file with a new one:
// what a self-update needs of the system besides starting the new program (os/process.h).
// Any thread; nothing here keeps state.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::os {

// The executable of this process, as the kernel knows it.
std::optional<std::filesystem::path> running_executable();

// This process's arguments, argv[0] first, as the kernel keeps them.
std::optional<std::vector<std::string>> running_arguments();

// Writes `bytes` to a new file beside `target` (exclusive create, mode 0755 whatever the umask,
// flushed to disk) and renames it over `target`, so the target is at every moment either the
// old file or the whole new one. Answers 0, or the errno of the first failure; then the target
// is untouched and the new file is gone.
int replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velmoran::os
