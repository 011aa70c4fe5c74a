#include "game/manifest_validation.h"

#include <algorithm>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io_error.h"
#include "common/worker_pool.h"
#include "game/build_url.h"
#include "game/safe_path.h"

namespace velmoran::game {
namespace {

constexpr uint32_t SUPPORTED_SCHEMA = 1;
constexpr std::string_view BUILD_ID = "minigame";
constexpr uint32_t REQUIRED_JAVA = 25;

constexpr std::size_t NO_FAULT = std::numeric_limits<std::size_t>::max();
// Below this many paths a thread's start costs more than its share of the tests saves.
constexpr std::size_t PATHS_PER_THREAD = 4096;
// The path walks share the kernel's name cache; beyond a few threads they gain little.
constexpr std::size_t MAX_PATH_TEST_THREADS = 4;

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

// The first file, in manifest order, whose path breaks the path rule, and that rule's message.
struct PathFault {
  std::size_t index = NO_FAULT;
  Status status;
};

PathFault first_path_fault(std::span<const PackFile> files, std::size_t first_index,
                           const std::filesystem::path& instance_folder) {
  BuildPathChecker paths(instance_folder);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto checked = paths.check(files[i].path); !checked) {
      return {first_index + i, std::move(checked)};
    }
  }
  return {};
}

// The rules of each file but its path, on this thread, while the paths are tested.
PathFault first_description_fault(std::span<const PackFile> files, std::string_view platform,
                                  PathSet& platform_paths) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PackFile& file = files[i];
    if (auto checked = check_build_url(file.url); !checked) return {i, std::move(checked)};
    if (!is_well_described(file)) return {i, fail(std::string(BAD_BUILD_FILE))};
    // Files of other platforms are never placed here, so they may repeat a path.
    if (is_platform_file(file, platform) && !platform_paths.insert(file.path)) {
      return {i, fail(std::string(REPEATED_BUILD_FILE))};
    }
  }
  return {};
}

// In an installed instance the link test is one system call a path, and with tens of thousands
// of files it is most of a validation. It only reads, so large manifests have their paths tested
// in contiguous runs on several cores, each run with a checker of its own; the first fault in
// manifest order is the lowest index any run found. A small manifest is tested on this thread.
Status check_files(const Manifest& manifest, std::string_view platform,
                   const std::filesystem::path& instance_folder, std::size_t path_test_threads,
                   PathSet& platform_paths) {
  const std::span<const PackFile> files(manifest.files);
  const std::size_t runs = std::clamp<std::size_t>(
      std::min(path_test_threads, files.size() / PATHS_PER_THREAD), 1, MAX_PATH_TEST_THREADS);
  std::vector<std::future<PathFault>> path_runs;
  std::unique_ptr<WorkerPool> testers;
  PathFault path_fault;
  if (runs == 1) {
    path_fault = first_path_fault(files, 0, instance_folder);
  } else {
    auto started = WorkerPool::start(runs, "velmoran-paths");
    if (!started) return fail(io_error_message(FILE_CHECK_THREADS_ERROR, started.error()));
    testers = std::move(*started);
    const std::size_t run_length = (files.size() + runs - 1) / runs;
    for (std::size_t start = 0; start < files.size(); start += run_length) {
      path_runs.push_back(testers->run([files, start, run_length, &instance_folder] {
        return first_path_fault(files.subspan(start, std::min(run_length, files.size() - start)),
                                start, instance_folder);
      }));
    }
  }
  PathFault description_fault = first_description_fault(files, platform, platform_paths);
  for (auto& run : path_runs) {
    if (PathFault fault = run.get(); fault.index < path_fault.index) path_fault = std::move(fault);
  }
  // A file's path is judged before the rest of its description.
  if (path_fault.index <= description_fault.index) return std::move(path_fault.status);
  return std::move(description_fault.status);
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

std::size_t path_test_threads_for_machine() {
  return WorkerPool::threads_for_machine(MAX_PATH_TEST_THREADS);
}

Status validate_manifest(const Manifest& manifest, const std::filesystem::path& instance_folder,
                         std::string_view platform, std::size_t path_test_threads) {
  if (manifest.schema != SUPPORTED_SCHEMA || manifest.id != BUILD_ID ||
      manifest.files.size() > MAX_BUILD_FILES || manifest.java != REQUIRED_JAVA) {
    return fail(std::string(INCOMPATIBLE_BUILD));
  }
  PathSet platform_paths(manifest.files.size());
  if (auto checked =
          check_files(manifest, platform, instance_folder, path_test_threads, platform_paths);
      !checked) {
    return checked;
  }
  BuildPathChecker paths(instance_folder);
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
