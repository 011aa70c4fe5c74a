#include "game/runtime_unpack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/io_error.h"
#include "game/runtime_unpack_rules.h"
#include "game/safe_path.h"
#include "game/game_context.h"
#include "os/archive_reader.h"
#include "os/beneath.h"
#include "os/file_io.h"

namespace velmoran::game {
namespace {

constexpr std::string_view DAMAGED_ARCHIVE = "Повреждён архив Java.";
constexpr std::string_view UNSAFE_ARCHIVE = "Небезопасный архив Java.";
constexpr std::string_view ZIP_SYMLINK = "Символическая ссылка в ZIP Java.";
constexpr std::string_view UNSAFE_LINK = "Небезопасная ссылка Java.";
constexpr std::string_view LINK_OUTSIDE = "Ссылка за пределами Java.";
constexpr std::string_view FILE_OUTSIDE = "Файл за пределами Java.";
constexpr std::string_view JAVA_MISSING = "Java 25 отсутствует в сборке.";

constexpr std::string_view TEMP_FOLDER_PREFIX = ".tmp";
constexpr mode_t FOLDER_MODE = 0755;
constexpr mode_t MARKER_MODE = 0644;
// Blocks of the reader this large (its whole output buffer: 64 KiB for tar.gz, 256 KiB for
// ZIP) are written straight from it while they are still in the processor's cache; copying
// them into a bigger buffer first measured 10 to 20 % slower. Smaller pieces, which come where
// an entry's data ends or crosses a buffer boundary, are gathered up to WRITE_CHUNK_BYTES.
constexpr std::size_t DIRECT_WRITE_BYTES = 64 * 1024;
constexpr std::size_t WRITE_CHUNK_BYTES = 256 * 1024;

std::unexpected<std::string> file_error(const std::error_code& error) {
  return fail(io_error_message(BUILD_FILES_ERROR, error));
}

std::unexpected<std::string> reader_error(const os::ArchiveFailure& failure) {
  if (failure.system_error != 0) {
    return fail(io_error_message(BUILD_FILES_ERROR, failure.system_error));
  }
  return fail(std::string(BUILD_FILES_ERROR) + ": " + failure.text);
}

bool is_link_refusal(const std::error_code& error) {
  // What openat2 answers when a link is met (ELOOP) or the lookup would leave the folder (EXDEV).
  return error.value() == ELOOP || error.value() == EXDEV;
}

// The names of a manifest path that safe_build_path has accepted: such a path is plain, so the
// entry rules never refuse it.
PathComponents plain_path_components(std::string_view plain_path) {
  return entry_components(plain_path).value();
}

// Writes an entry's data as it streams from the reader, in large writes only, following the
// offsets of a sparse entry. Each byte is written once and never read back. The disk starts on
// the data as it comes (the install's flush then finds the runtime mostly written).
class ChunkedWriter {
 public:
  ChunkedWriter(os::File& file, std::vector<char>& buffer) : file_(file), buffer_(buffer) {}

  int accept(int64_t offset, std::span<const char> bytes) {
    if (offset != next_offset()) {
      if (offset < next_offset()) return EINVAL;
      if (const int error = flush()) return error;
      if (auto moved = file_.seek(offset); !moved) return moved.error().value();
      flushed_to_ = offset;
    }
    if (bytes.size() >= DIRECT_WRITE_BYTES) {
      if (const int error = flush()) return error;
      if (auto written = file_.write(bytes); !written) return written.error().value();
      flushed_to_ += static_cast<int64_t>(bytes.size());
      return started_write_back();
    }
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), buffer_.size() - filled_);
      std::memcpy(buffer_.data() + filled_, bytes.data(), take);
      filled_ += take;
      bytes = bytes.subspan(take);
      if (filled_ == buffer_.size()) {
        if (const int error = flush()) return error;
      }
    }
    return 0;
  }

  // Writes what is left; a sparse file that ends in a hole gets its full length.
  os::SysResult<void> finish(int64_t size) {
    if (const int error = flush()) {
      return std::unexpected(std::error_code(error, std::system_category()));
    }
    if (size > flushed_to_) {
      if (auto resized = file_.resize(size); !resized) return resized;
    }
    return write_back_.finish(file_.fd(), static_cast<uint64_t>(flushed_to_));
  }

 private:
  int64_t next_offset() const { return flushed_to_ + static_cast<int64_t>(filled_); }

  int flush() {
    if (filled_ == 0) return 0;
    auto written = file_.write(std::span<const char>(buffer_.data(), filled_));
    if (!written) return written.error().value();
    flushed_to_ += static_cast<int64_t>(filled_);
    filled_ = 0;
    return started_write_back();
  }

  int started_write_back() {
    auto started = write_back_.wrote(file_.fd(), static_cast<uint64_t>(flushed_to_));
    return started ? 0 : started.error().value();
  }

  os::File& file_;
  std::vector<char>& buffer_;
  int64_t flushed_to_ = 0;
  std::size_t filled_ = 0;
  os::WriteBackPacer write_back_;
};

bool is_java_path(const PathComponents& components) {
  return components.size() >= 2 && components[components.size() - 2] == "bin" &&
         components.back() == "java";
}

// Places the entries of one archive in the temporary folder. Every entry goes through the
// name and link rules first and is then made relative to an open folder, never through a link,
// so an entry can neither land nor point outside. Only regular files, folders, links and hard
// links are made; of a mode only the 0777 bits count.
class EntryPlacer {
 public:
  EntryPlacer(const os::Folder& root, os::ArchiveKind kind) : root_(root), kind_(kind) {}

  Status place(os::ArchiveReader& reader, const os::ArchiveEntry& entry) {
    auto components = kind_ == os::ArchiveKind::zip ? zip_entry_components(entry.path)
                                                    : entry_components(entry.path);
    if (!components) return fail(std::string(UNSAFE_ARCHIVE));
    if (kind_ == os::ArchiveKind::zip) {
      if (entry.type == os::EntryType::symlink) return fail(std::string(ZIP_SYMLINK));
      if (entry.encrypted) return fail(std::string(DAMAGED_ARCHIVE));
    }
    LinkWalk link;
    if (entry.type == os::EntryType::symlink || entry.type == os::EntryType::hard_link) {
      // A symbolic link starts where it stands; a hard link names a path from the top.
      PathComponents base;
      if (entry.type == os::EntryType::symlink && !components->empty()) {
        base.assign(components->begin(), components->end() - 1);
      }
      link = walk_link_target(std::move(base), entry.link_target);
      if (link.verdict == LinkVerdict::unsafe) return fail(std::string(UNSAFE_LINK));
      if (link.verdict == LinkVerdict::outside) return fail(std::string(LINK_OUTSIDE));
    }
    switch (entry.type) {
      case os::EntryType::folder:
        return place_folder(*components, entry.mode);
      case os::EntryType::file:
        return place_file(reader, entry, *components);
      case os::EntryType::symlink:
        return place_symlink(*components, entry.link_target);
      case os::EntryType::hard_link:
        return place_hard_link(*components, link.resolved);
      case os::EntryType::other:
        break;
    }
    // FIFOs, devices and sockets have no place in a runtime and are never made.
    return fail(std::string(UNSAFE_ARCHIVE));
  }

  // After the last entry: the links followed through one another, then the folder modes that
  // would have kept the unpacking itself out.
  Status finish() {
    if (!links_.all_inside()) return fail(std::string(LINK_OUTSIDE));
    std::ranges::sort(late_modes_, [](const auto& a, const auto& b) {
      return std::ranges::count(a.first, '/') > std::ranges::count(b.first, '/');
    });
    for (const auto& [path, mode] : late_modes_) {
      auto folder = root_.open_folder(path);
      if (!folder) return file_error(folder.error());
      if (auto set = folder->set_mode(mode); !set) return file_error(set.error());
    }
    return {};
  }

 private:
  // The open folder for the first `count` components, made with its missing parents.
  Result<const os::Folder*> folder_for(const PathComponents& components, std::size_t count) {
    if (count == 0) return &root_;
    std::string path = join_components(components, count);
    if (cached_folder_ && cached_path_ == path) return &*cached_folder_;
    cached_folder_.reset();
    auto opened = root_.open_folder(path);
    if (!opened && opened.error().value() == ENOENT) {
      opened = root_.make_folder(components[0], FOLDER_MODE);
      for (std::size_t i = 1; opened && i < count; ++i) {
        opened = opened->make_folder(components[i], FOLDER_MODE);
      }
    }
    if (!opened) return placement_error(opened.error());
    cached_folder_ = std::move(*opened);
    cached_path_ = std::move(path);
    return &*cached_folder_;
  }

  static std::unexpected<std::string> placement_error(const std::error_code& error) {
    if (is_link_refusal(error)) return fail(std::string(FILE_OUTSIDE));
    return file_error(error);
  }

  Status place_folder(const PathComponents& components, uint32_t stored_mode) {
    if (components.empty()) return {};  // the top itself, as in "./"
    mode_t mode = stored_mode & 0777;
    if (kind_ == os::ArchiveKind::zip && mode == 0) mode = FOLDER_MODE;
    auto parent = folder_for(components, components.size() - 1);
    if (!parent) return std::unexpected(parent.error());
    // The owner keeps full access while entries go in; a stricter mode comes at the end.
    auto made = (*parent)->make_folder(components.back(), mode | S_IRWXU);
    if (!made) return placement_error(made.error());
    if ((mode & S_IRWXU) != S_IRWXU) late_modes_.emplace_back(join_components(components), mode);
    return {};
  }

  mode_t file_mode(const PathComponents& components, uint32_t stored_mode) const {
    mode_t mode = stored_mode & 0777;
    if (kind_ != os::ArchiveKind::zip) return mode;
    if (mode == 0) mode = 0644;
    // A ZIP made without Unix modes cannot say that Java is a program; it is one.
    if (is_java_path(components) && (mode & 0111) == 0) mode |= (mode & 0444) >> 2;
    return mode;
  }

  Status place_file(os::ArchiveReader& reader, const os::ArchiveEntry& entry,
                    const PathComponents& components) {
    if (components.empty()) return fail(std::string(UNSAFE_ARCHIVE));
    auto parent = folder_for(components, components.size() - 1);
    if (!parent) return std::unexpected(parent.error());
    auto file = (*parent)->create_file(components.back(), file_mode(components, entry.mode));
    if (!file) return placement_error(file.error());
    links_.forget(join_components(components));
    if (buffer_.empty()) buffer_.resize(WRITE_CHUNK_BYTES);
    ChunkedWriter writer(*file, buffer_);
    auto copied = reader.read_data([&writer](int64_t offset, std::span<const char> bytes) {
      return writer.accept(offset, bytes);
    });
    if (!copied) return reader_error(copied.error());
    if (auto finished = writer.finish(entry.size); !finished) return file_error(finished.error());
    if (auto closed = file->close(); !closed) return file_error(closed.error());
    return {};
  }

  Status place_symlink(const PathComponents& components, const std::string& target) {
    if (components.empty()) return fail(std::string(UNSAFE_ARCHIVE));
    auto parent = folder_for(components, components.size() - 1);
    if (!parent) return std::unexpected(parent.error());
    if (auto made = (*parent)->make_symlink(components.back(), target); !made) {
      return placement_error(made.error());
    }
    links_.add(join_components(components), target);
    return {};
  }

  Status place_hard_link(const PathComponents& components, const PathComponents& source) {
    if (components.empty()) return fail(std::string(UNSAFE_ARCHIVE));
    if (source.empty()) return fail(std::string(UNSAFE_LINK));  // the top folder itself
    if (source == components) return {};  // a link to itself: keep the file as it is
    const std::string source_path = join_components(source);
    // Resolved before the entry's own folder is opened: that one is the cached folder.
    auto source_folder = root_.open_folder(join_components(source, source.size() - 1));
    if (!source_folder) return placement_error(source_folder.error());
    auto parent = folder_for(components, components.size() - 1);
    if (!parent) return std::unexpected(parent.error());
    if (auto made = (*parent)->make_hard_link(components.back(), *source_folder, source.back());
        !made) {
      return placement_error(made.error());
    }
    // A hard link to a symbolic link is another symbolic link with the same text, now read
    // from a different folder.
    const std::string path = join_components(components);
    if (const std::string* target = links_.target_of(source_path)) {
      links_.add(path, *target);
    } else {
      links_.forget(path);
    }
    return {};
  }

  const os::Folder& root_;
  os::ArchiveKind kind_;
  PlacedLinks links_;
  std::vector<std::pair<std::string, mode_t>> late_modes_;
  std::vector<char> buffer_;
  std::optional<os::Folder> cached_folder_;
  std::string cached_path_;
};

Status unpack_entries(const os::Folder& archive_folder, const std::string& archive_path,
                      os::ArchiveKind kind, const os::Folder& target) {
  auto archive_file = archive_folder.open_file(archive_path);
  if (!archive_file) {
    if (is_link_refusal(archive_file.error())) return fail(std::string(LINK_IN_BUILD_PATH));
    return file_error(archive_file.error());
  }
  // A ZIP whose central directory or entries cannot be read is damaged; a tar's every reading
  // failure is reported with the reader's own words.
  const auto read_failure = [kind](const os::ArchiveFailure& failure) {
    if (kind == os::ArchiveKind::zip && failure.system_error == 0) {
      return fail(std::string(DAMAGED_ARCHIVE));
    }
    return reader_error(failure);
  };
  auto reader = os::ArchiveReader::open(archive_file->fd(), kind);
  if (!reader) return read_failure(reader.error());
  EntryPlacer placer(target, kind);
  for (;;) {
    auto entry = reader->next();
    if (!entry) return read_failure(entry.error());
    if (!*entry) break;
    if (auto placed = placer.place(*reader, **entry); !placed) return placed;
  }
  return placer.finish();
}

// The runtime folder is current when its marker holds exactly the hash and Java is in it.
bool is_current(const os::Folder& parent, const std::string& leaf,
                const std::filesystem::path& runtime_path, const std::string& hash) {
  auto runtime = parent.open_folder(leaf);
  if (!runtime) return false;
  auto marker = runtime->read_small_file(RUNTIME_MARKER, hash.size() + 1);
  return marker && *marker == hash && find_java(runtime_path).has_value();
}

}  // namespace

StagedRuntime::StagedRuntime(os::Folder parent, std::string staged_name, std::string leaf)
    : parent_(std::move(parent)), staged_name_(std::move(staged_name)), leaf_(std::move(leaf)) {}

StagedRuntime::StagedRuntime(StagedRuntime&& other) noexcept
    : parent_(std::move(other.parent_)),
      staged_name_(std::exchange(other.staged_name_, {})),
      leaf_(std::move(other.leaf_)) {}

StagedRuntime::~StagedRuntime() { discard(); }

void StagedRuntime::discard() {
  if (parent_ && !staged_name_.empty()) {
    static_cast<void>(parent_->remove_tree(staged_name_));  // nothing more to do on failure
  }
  staged_name_.clear();
}

Status StagedRuntime::put_in_place() {
  if (!parent_ || staged_name_.empty()) return {};
  // The new runtime takes the old one's place in one step, so there is never a moment without
  // one; the old one then goes.
  auto swapped = parent_->swap_into_place(staged_name_, leaf_);
  if (!swapped) return file_error(swapped.error());
  staged_name_.clear();
  if (*swapped) {
    if (auto removed = parent_->remove_tree(**swapped); !removed) {
      return file_error(removed.error());
    }
  }
  return {};
}

Result<StagedRuntime> stage_java_runtime(const std::filesystem::path& instance_folder,
                                         const Runtime& runtime,
                                         const std::string& archive_hash) {
  auto runtime_path = safe_build_path(instance_folder, runtime.directory);
  if (!runtime_path) return std::unexpected(runtime_path.error());
  const PathComponents runtime_parts = plain_path_components(runtime.directory);
  const std::string leaf = runtime_parts.back();
  const std::string parent_path = join_components(runtime_parts, runtime_parts.size() - 1);

  // Opening the parent without creating anything: a missing one simply fails the skip test.
  if (auto instance = os::Folder::open(instance_folder)) {
    if (auto parent = instance->open_folder(parent_path)) {
      if (is_current(*parent, leaf, *runtime_path, archive_hash)) return StagedRuntime();
    }
  }

  if (auto archive = safe_build_path(instance_folder, runtime.archive); !archive) {
    return std::unexpected(archive.error());
  }

  // The instance folder is the caller's and may lie behind a link; below it nothing may.
  std::error_code made_error;
  std::filesystem::create_directories(instance_folder, made_error);
  if (made_error) return file_error(made_error);
  auto instance = os::Folder::open(instance_folder);
  if (!instance) return file_error(instance.error());
  std::optional<os::Folder> parent_holder;
  for (std::size_t i = 0; i + 1 < runtime_parts.size(); ++i) {
    const os::Folder& above = parent_holder ? *parent_holder : *instance;
    // The links that safe_build_path looked for are refused here again, without a gap.
    auto next = above.make_folder(runtime_parts[i], FOLDER_MODE);
    if (!next) {
      if (is_link_refusal(next.error())) return fail(std::string(LINK_IN_BUILD_PATH));
      return file_error(next.error());
    }
    parent_holder = std::move(*next);
  }
  if (!parent_holder) {
    auto itself = os::Folder::open(instance_folder);
    if (!itself) return file_error(itself.error());
    parent_holder = std::move(*itself);
  }

  auto temp_name = parent_holder->make_temp_folder(TEMP_FOLDER_PREFIX, FOLDER_MODE);
  if (!temp_name) return file_error(temp_name.error());
  // From here on the staged folder goes again on every road that does not hand it back.
  StagedRuntime staged(std::move(*parent_holder), *temp_name, leaf);
  const std::filesystem::path temp_path = instance_folder / parent_path / *temp_name;
  auto target = staged.parent_->open_folder(*temp_name);
  if (!target) return file_error(target.error());
  const auto kind = runtime.format == "zip" ? os::ArchiveKind::zip : os::ArchiveKind::tar_gzip;
  if (auto unpacked = unpack_entries(*instance, runtime.archive, kind, *target); !unpacked) {
    return std::unexpected(unpacked.error());
  }
  if (!find_java(temp_path)) return fail(std::string(JAVA_MISSING));
  // Written last, so a folder with a marker is always a complete one with Java in it.
  auto marker = target->create_file(RUNTIME_MARKER, MARKER_MODE);
  if (!marker) return file_error(marker.error());
  if (auto written = marker->write(archive_hash); !written) return file_error(written.error());
  if (auto closed = marker->close(); !closed) return file_error(closed.error());
  return staged;
}

Status unpack_java_runtime(const std::filesystem::path& instance_folder, const Runtime& runtime,
                           const std::string& archive_hash) {
  auto staged = stage_java_runtime(instance_folder, runtime, archive_hash);
  if (!staged) return std::unexpected(staged.error());
  return staged->put_in_place();
}

Result<std::filesystem::path> find_java(const std::filesystem::path& folder) {
  if (auto found = search_java(folder, 0)) return std::move(*found);
  return fail(std::string(JAVA_MISSING));
}

std::optional<std::filesystem::path> search_java(const std::filesystem::path& folder, int depth) {
  namespace fs = std::filesystem;
  if (depth >= JAVA_SEARCH_DEPTH) return std::nullopt;
  fs::path candidate = folder / JAVA_PROGRAM;
  std::error_code error;
  const fs::file_status status = fs::status(candidate, error);
  constexpr fs::perms any_exec =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  if (!error && fs::is_regular_file(status) &&
      (status.permissions() & any_exec) != fs::perms::none) {
    return candidate;
  }
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    // symlink_status: a link to a folder is not a folder of this runtime.
    if (!fs::is_directory(entries->symlink_status(entry_error)) || entry_error) continue;
    if (auto found = search_java(entries->path(), depth + 1)) return found;
  }
  return std::nullopt;
}

}  // namespace velmoran::game
