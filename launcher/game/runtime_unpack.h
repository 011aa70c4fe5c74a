// The build's own Java runtime: unpacking its archive into the runtime folder of the instance
// folder, and finding the Java program in a runtime folder.
// Blocking, file system only. The synchronisation runs unpack_java_runtime on a blocking thread
// and waits for it; the operation lock held by its caller keeps a second one from running at
// the same time. Nothing here reads or writes shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "game/manifest.h"

namespace velmoran::game {

// The marker inside a runtime folder: its whole content is the hash of the archive that the
// folder was unpacked from.
inline constexpr std::string_view RUNTIME_MARKER = ".velmoran-runtime";
// The Java program inside a runtime folder; it must be a regular, executable file.
inline constexpr std::string_view JAVA_PROGRAM = "bin/java";
// Folder levels searched for the Java program: the runtime folder and four levels below it.
inline constexpr int JAVA_SEARCH_DEPTH = 5;

// Makes the runtime folder (runtime.directory in the instance folder) hold exactly the runtime
// of the archive (runtime.archive there, read as ZIP when runtime.format is "zip" and as
// gzip-compressed tar otherwise). Does nothing when the folder's marker holds archive_hash and
// the Java program is found in it. Otherwise unpacks the archive into a fresh temporary folder
// beside it, checks every entry and link on the way, finds Java there, writes the marker and
// puts the new folder in the place of the old one in one step; only then is the old one
// removed. A failure leaves the old runtime as it was and removes the temporary folder.
Status unpack_java_runtime(const std::filesystem::path& instance_folder, const Runtime& runtime,
                           const std::string& archive_hash);

// The Java program in a runtime folder (searched as search_java(folder, 0) does), or
// "Java 25 отсутствует в сборке.".
Result<std::filesystem::path> find_java(const std::filesystem::path& folder);

// folder/bin/java when it is a regular, executable file (following links); else the first
// such program found in the sub-folders, in the order the system lists them, depth + 1 each.
// Links to folders are not entered. Nothing from depth JAVA_SEARCH_DEPTH on.
std::optional<std::filesystem::path> search_java(const std::filesystem::path& folder, int depth);

}  // namespace velmoran::game
