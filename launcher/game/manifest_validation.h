// The rules a parsed build manifest must meet before the synchronisation acts on it: every path
// stays inside the instance folder and passes through no link, every address is https, every
// digest is well formed, and the platform's launch and runtime refer only to its own files.
// Runs in the synchronisation's task under the operation lock its caller holds; takes no lock.
// It reads the instance folder for the link test and writes, creates and deletes nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "game/manifest.h"

namespace velmoran::game {

inline constexpr std::string_view INCOMPATIBLE_BUILD = "Сборка несовместима с лаунчером.";
inline constexpr std::string_view BAD_BUILD_FILE = "Некорректное описание файла сборки.";
inline constexpr std::string_view REPEATED_BUILD_FILE = "Повторяющийся файл сборки.";
inline constexpr std::string_view NO_LAUNCH_FOR_PLATFORM = "Сборка недоступна для этой системы.";
inline constexpr std::string_view MISSING_LIBRARY = "Не хватает библиотеки в манифесте.";
inline constexpr std::string_view NO_JAVA_FOR_PLATFORM = "Нет Java для этой системы.";
inline constexpr std::string_view BAD_JAVA = "Некорректная Java в сборке.";
// The context of the system's error when the threads that test the build's files cannot start.
inline constexpr std::string_view FILE_CHECK_THREADS_ERROR =
    "Не удалось запустить проверку файлов сборки";

// The runtime folder of every platform lies below this prefix of the instance folder.
inline constexpr std::string_view RUNTIME_FOLDER_PREFIX = ".runtime/";

// true for a file that `platform` needs: one of that platform or of all platforms.
bool is_platform_file(const PackFile& file, std::string_view platform);

// How many threads may test the paths of a large manifest at once: the cores this process may
// run on, at most four (the path walks share the kernel's name cache and gain little beyond).
std::size_t path_test_threads_for_machine();

// Success, or the message of the first broken rule, checked in a fixed order: the manifest as a
// whole, each file in manifest order (its path first), the platform's launch, then its runtime.
// The paths of a large manifest are tested on up to `path_test_threads` threads; the answer is
// the same for any number.
Status validate_manifest(const Manifest& manifest, const std::filesystem::path& instance_folder,
                         std::string_view platform = BUILD_PLATFORM,
                         std::size_t path_test_threads = path_test_threads_for_machine());

// The file of `platform` (or of all platforms) that holds the runtime archive, or null. In a
// valid manifest there is exactly one.
const PackFile* runtime_archive_file(const Manifest& manifest, const Runtime& runtime,
                                     std::string_view platform = BUILD_PLATFORM);

}  // namespace velmoran::game
