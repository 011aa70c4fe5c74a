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

namespace velmoran {

// The marker inside a runtime folder: its whole content is the hash of the archive that the
// folder was unpacked from.
inline constexpr std::string_view RUNTIME_MARKER = ".velmoran-runtime";
// The Java program inside a runtime folder; it must be a regular, executable file.
inline constexpr std::string_view JAVA_PROGRAM = "bin/java";
// Folder levels searched for the Java program: the runtime folder and three levels below it.
inline constexpr int JAVA_SEARCH_DEPTH = 5;

// One unpacking, all values owned so that the job can move to its thread.
struct RuntimeUnpackJob {
  std::filesystem::path instance_folder;
  std::string archive;       // the archive's path in the instance folder, as the manifest has it
  std::string directory;     // the runtime folder's path there (".runtime/..."), likewise
  std::string format;        // "zip"; anything else is read as a gzip-compressed tar
  std::string archive_hash;  // the archive's hash text from the manifest: the marker's content
};

// Makes the runtime folder hold exactly the runtime of the archive. Does nothing when the
// folder's marker holds the hash and the Java program is found in it. Otherwise unpacks the
// archive into a fresh temporary folder beside it, checks every entry and link on the way,
// finds Java there, writes the marker and puts the new folder in the place of the old one in
// one step; only then is the old one removed. A failure leaves the old runtime as it was and
// removes the temporary folder.
Status unpack_java_runtime(const RuntimeUnpackJob& job);

// The Java program in a runtime folder (searched as search_java(folder, 0) does), or
// "Java 25 отсутствует в сборке.".
Result<std::filesystem::path> find_java(const std::filesystem::path& folder);

// folder/bin/java when it is a regular, executable file (following links); else the first
// such program found in the sub-folders, in the order the system lists them, depth + 1 each.
// Links to folders are not entered. Nothing from depth JAVA_SEARCH_DEPTH on.
std::optional<std::filesystem::path> search_java(const std::filesystem::path& folder, int depth);

}  // namespace velmoran
