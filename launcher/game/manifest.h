// The signed build manifest: what the game build is, every file with its address, size and
// digest, and per platform how to start the game and which Java runtime to unpack.
// Reading is strict: a manifest that is not exactly in this form is refused as a whole, and
// nothing of it is used. Pure functions over values; any thread, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmoran::game {

// The platform whose files, launch and runtime this build of the launcher takes. The build and
// launch code take it as a parameter, so the same rules also run for the other platforms.
inline constexpr std::string_view BUILD_PLATFORM = "linux";

// Files for every platform carry this platform name.
inline constexpr std::string_view ALL_PLATFORMS = "all";

inline constexpr std::size_t MAX_MANIFEST_BYTES = 10'485'760;
inline constexpr std::size_t MAX_BUILD_FILES = 30'000;
inline constexpr uint64_t MAX_BUILD_FILE_SIZE = uint64_t{1} << 31;  // exactly 2^31 is allowed

inline constexpr std::string_view MANIFEST_PARSE_ERROR = "Некорректный манифест сборки.";

// The members of each record stand in the order of the manifest's array form.

// One file of the build.
struct PackFile {
  std::string path;       // relative to the instance folder, "/" between folders
  std::string url;        // https address to download it from
  uint64_t size = 0;      // exact length in bytes
  std::string hash;       // hexadecimal digest, either letter case
  std::string algorithm;  // "sha1", "sha256" or "sha512"
  std::string platform;   // "all", "linux" or "windows"
  // None: always wanted; "minimap", "fps", "effects": only with that switch on; any other
  // text: never wanted.
  std::optional<std::string> option;
  bool preserve = false;  // once the file exists it is never checked or replaced

  bool operator==(const PackFile&) const = default;
};

// How to start the game on one platform.
struct Launch {
  std::string main_class;
  std::vector<std::string> classpath;  // manifest paths
  std::vector<std::string> jvm;        // with placeholders
  std::vector<std::string> game;       // with placeholders

  bool operator==(const Launch&) const = default;
};

// The Java runtime of one platform.
struct Runtime {
  std::string archive;    // manifest path of the archive
  std::string directory;  // where it is unpacked, below ".runtime/"
  std::string version;
  std::string format;     // "zip" or "tar.gz"

  bool operator==(const Runtime&) const = default;
};

// Platform name to record. The manifest gives it no order; a repeated name keeps the later entry.
template <class Record>
using PlatformMap = std::map<std::string, Record, std::less<>>;

struct Manifest {
  uint32_t schema = 0;  // must be 1
  std::string id;       // must be "minigame"
  std::string version;
  std::string minecraft;
  std::string fabric;
  uint32_t java = 0;  // must be 25
  std::string server;
  std::vector<PackFile> files;
  PlatformMap<Launch> launch;
  PlatformMap<Runtime> runtime;

  bool operator==(const Manifest&) const = default;
};

// Reads the manifest bytes: exactly one JSON value (no byte-order mark, only blanks around it),
// every record as an object or as an array in member order. Any violation is answered with
// manifest_parse_error().
Result<Manifest> parse_manifest(std::string_view bytes);

// The one message for every reading error; the reader's own description is dropped, so a
// player sees the same text whatever was wrong with the document.
std::string manifest_parse_error(std::string_view reader_error);

// The entry named exactly `platform` (letter case counting), or null.
template <class Record>
const Record* platform_entry(const PlatformMap<Record>& map, std::string_view platform) {
  const auto found = map.find(platform);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace velmoran::game
