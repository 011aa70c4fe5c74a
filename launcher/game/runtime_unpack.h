// The build's own Java runtime: unpacking its archive into the runtime folder of the instance
// folder, and finding the Java program in a runtime folder.
// Blocking, file system only. The synchronisation stages the runtime on a thread of its own as
// soon as the archive is in place and puts it in place after the other files; the operation
// lock held by its caller keeps a second one from running at the same time. Nothing here reads
// or writes shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "game/manifest.h"
#include "os/beneath.h"

namespace velmoran::game {

// The marker inside a runtime folder: its whole content is the hash of the archive that the
// folder was unpacked from.
inline constexpr std::string_view RUNTIME_MARKER = ".velmoran-runtime";
// The Java program inside a runtime folder; it must be a regular, executable file.
inline constexpr std::string_view JAVA_PROGRAM = "bin/java";
// Folder levels searched for the Java program: the runtime folder and four levels below it.
inline constexpr int JAVA_SEARCH_DEPTH = 5;

// A runtime unpacked beside the runtime folder, complete with Java and its marker, waiting to
// take the folder's place; or nothing to do when the folder was current already. Dropped
// without put_in_place (a failed run), it removes the staged folder. One thread at a time.
class StagedRuntime {
 public:
  StagedRuntime() = default;  // the runtime folder is current: nothing to put in place
  StagedRuntime(StagedRuntime&& other) noexcept;
  StagedRuntime& operator=(StagedRuntime&&) = delete;
  ~StagedRuntime();

  // Whether there is a staged folder still to put in place.
  bool has_staged() const { return parent_.has_value() && !staged_name_.empty(); }
  // The staged folder takes the runtime folder's place in one step; the old one then goes.
  Status put_in_place();
  // Removes the staged folder now.
  void discard();

 private:
  friend Result<StagedRuntime> stage_java_runtime(const std::filesystem::path&, const Runtime&,
                                                  const std::string&);
  StagedRuntime(os::Folder parent, std::string staged_name, std::string leaf);

  std::optional<os::Folder> parent_;  // the runtime folder's parent
  std::string staged_name_;           // empty once put in place or removed
  std::string leaf_;                  // the runtime folder's name in it
};

// The first half of unpack_java_runtime: everything up to the swap. The archive must be in
// place and verified; the runtime folder itself is not touched, so this may run while other
// files of the build still arrive.
Result<StagedRuntime> stage_java_runtime(const std::filesystem::path& instance_folder,
                                         const Runtime& runtime,
                                         const std::string& archive_hash);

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
