#include "game/manifest_validation.h"

#include <string>
#include <vector>

#include "game/build_url.h"
#include "game/safe_path.h"

namespace velmoran::game {
namespace {

constexpr uint32_t SUPPORTED_SCHEMA = 1;
constexpr std::string_view BUILD_ID = "minigame";
constexpr uint32_t REQUIRED_JAVA = 25;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::size_t digest_hex_length(std::string_view algorithm) {
  if (algorithm == "sha1") return 40;
  if (algorithm == "sha256") return 64;
  if (algorithm == "sha512") return 128;
  return 0;
}

bool is_well_described(const PackFile& file) {
  const std::size_t hex_length = digest_hex_length(file.algorithm);
  if (hex_length == 0 || file.hash.size() != hex_length) return false;
  for (const char c : file.hash) {
    if (!is_hex_digit(c)) return false;
  }
  return file.size <= MAX_BUILD_FILE_SIZE &&
         (file.platform == ALL_PLATFORMS || file.platform == "linux" ||
          file.platform == "windows");
}

// The platform's manifest paths, compared byte for byte: two paths that differ only in letter
// case are two files. The texts stay in the manifest; the table holds views of them in one
// flat block sized for every file at once, so adding a path allocates nothing (a node set
// would allocate once a file, which was a quarter of validating a fresh instance).
class PathSet {
 public:
  explicit PathSet(std::size_t most_paths) {
    std::size_t slots = 16;
    while (slots < most_paths * 2) slots *= 2;  // at most half full, so probes stay short
    slots_.resize(slots);
  }

  // false when the path was already there.
  bool insert(std::string_view path) {
    std::string_view& slot = slots_[slot_of(path)];
    if (slot.data() != nullptr) return false;
    slot = path;
    return true;
  }

  bool contains(std::string_view path) const { return slots_[slot_of(path)].data() != nullptr; }

 private:
  // The slot that holds path, or the empty one where it belongs. An empty slot is told by its
  // null data, not its length.
  std::size_t slot_of(std::string_view path) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(path) & mask;; at = (at + 1) & mask) {
      if (slots_[at].data() == nullptr || slots_[at] == path) return at;
    }
  }

  std::vector<std::string_view> slots_;
};

Status check_files(const Manifest& manifest, std::string_view platform, BuildPathChecker& paths,
                   PathSet& platform_paths) {
  for (const auto& file : manifest.files) {
    if (auto checked = paths.check(file.path); !checked) return checked;
    if (auto checked = check_build_url(file.url); !checked) return checked;
    if (!is_well_described(file)) return fail(std::string(BAD_BUILD_FILE));
    // Files of other platforms are never placed here, so they may repeat a path.
    if (is_platform_file(file, platform) && !platform_paths.insert(file.path)) {
      return fail(std::string(REPEATED_BUILD_FILE));
    }
  }
  return {};
}

Status check_launch(const Manifest& manifest, std::string_view platform, BuildPathChecker& paths,
                    const PathSet& platform_paths) {
  const Launch* launch = platform_entry(manifest.launch, platform);
  if (launch == nullptr) return fail(std::string(NO_LAUNCH_FOR_PLATFORM));
  for (const auto& entry : launch->classpath) {
    if (auto checked = paths.check(entry); !checked) return checked;
    if (!platform_paths.contains(entry)) return fail(std::string(MISSING_LIBRARY));
  }
  return {};
}

Status check_runtime(const Manifest& manifest, std::string_view platform, BuildPathChecker& paths,
                     const PathSet& platform_paths) {
  const Runtime* runtime = platform_entry(manifest.runtime, platform);
  if (runtime == nullptr) return fail(std::string(NO_JAVA_FOR_PLATFORM));
  if (auto checked = paths.check(runtime->archive); !checked) return checked;
  if (auto checked = paths.check(runtime->directory); !checked) return checked;
  const bool sound = runtime->directory.starts_with(RUNTIME_FOLDER_PREFIX) &&
                     platform_paths.contains(runtime->archive) &&
                     (runtime->format == "zip" || runtime->format == "tar.gz");
  if (!sound) return fail(std::string(BAD_JAVA));
  return {};
}

}  // namespace

bool is_platform_file(const PackFile& file, std::string_view platform) {
  return file.platform == platform || file.platform == ALL_PLATFORMS;
}

Status validate_manifest(const Manifest& manifest, const std::filesystem::path& instance_folder,
                         std::string_view platform) {
  if (manifest.schema != SUPPORTED_SCHEMA || manifest.id != BUILD_ID ||
      manifest.files.size() > MAX_BUILD_FILES || manifest.java != REQUIRED_JAVA) {
    return fail(std::string(INCOMPATIBLE_BUILD));
  }
  BuildPathChecker paths(instance_folder);
  PathSet platform_paths(manifest.files.size());
  if (auto checked = check_files(manifest, platform, paths, platform_paths); !checked) {
    return checked;
  }
  if (auto checked = check_launch(manifest, platform, paths, platform_paths); !checked) {
    return checked;
  }
  return check_runtime(manifest, platform, paths, platform_paths);
}

const PackFile* runtime_archive_file(const Manifest& manifest, const Runtime& runtime,
                                     std::string_view platform) {
  for (const auto& file : manifest.files) {
    if (file.path == runtime.archive && is_platform_file(file, platform)) return &file;
  }
  return nullptr;
}

}  // namespace velmoran::game
