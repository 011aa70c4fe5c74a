#include "os/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cerrno>

namespace velmoran::os {
namespace {

// Large reads: the archive is read once from start to end (a ZIP's central directory aside).
constexpr std::size_t READ_BLOCK_BYTES = 1 << 20;

// libarchive converts names between UTF-8 and the thread's locale; in the C locale a UTF-8
// name does not survive that and comes back as NULL. For the length of each call the thread
// switches to C.UTF-8, which leaves the process locale alone.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale)
      : previous_(locale != locale_t(nullptr) ? uselocale(locale) : locale_t(nullptr)) {}
  ~ThreadLocale() {
    if (previous_ != locale_t(nullptr)) uselocale(previous_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t previous_;
};

ArchiveFailure failure_of(archive* handle) {
  const int code = archive_errno(handle);
  const char* text = archive_error_string(handle);
  // libarchive reports its own findings as EILSEQ (a bad file), EINVAL (a misuse) or -1; any
  // other positive code is the system's.
  const bool from_system = code > 0 && code != EILSEQ && code != EINVAL;
  return ArchiveFailure{text != nullptr ? text : "unreadable archive", from_system ? code : 0};
}

EntryType type_of(archive_entry* entry, bool has_hard_link) {
  if (has_hard_link) return EntryType::hard_link;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return EntryType::file;
    case AE_IFDIR: return EntryType::folder;
    case AE_IFLNK: return EntryType::symlink;
    default: return EntryType::other;
  }
}

}  // namespace

struct ArchiveReader::State {
  archive* handle = nullptr;
  locale_t utf8 = locale_t(nullptr);
  ArchiveKind kind = ArchiveKind::zip;
  bool first_entry = true;

  ~State() {
    if (handle != nullptr) archive_read_free(handle);
    if (utf8 != locale_t(nullptr)) freelocale(utf8);
  }
};

ArchiveReader::ArchiveReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

std::expected<ArchiveReader, ArchiveFailure> ArchiveReader::open(int fd, ArchiveKind kind) {
  auto state = std::make_unique<State>();
  state->kind = kind;
  state->utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  const ThreadLocale scope(state->utf8);
  state->handle = archive_read_new();
  if (state->handle == nullptr) return std::unexpected(ArchiveFailure{"", ENOMEM});
  if (kind == ArchiveKind::zip) {
    // The seekable reader goes by the central directory, not by the local headers, which a
    // crafted file may contradict.
    archive_read_support_format_zip_seekable(state->handle);
  } else {
    archive_read_support_filter_gzip(state->handle);
    archive_read_support_format_tar(state->handle);
  }
  if (archive_read_open_fd(state->handle, fd, READ_BLOCK_BYTES) != ARCHIVE_OK) {
    return std::unexpected(failure_of(state->handle));
  }
  return ArchiveReader(std::move(state));
}

std::expected<std::optional<ArchiveEntry>, ArchiveFailure> ArchiveReader::next() {
  const ThreadLocale scope(state_->utf8);
  archive* handle = state_->handle;
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(handle, &entry);
  if (status == ARCHIVE_EOF) return std::optional<ArchiveEntry>();
  // A warning leaves the entry usable; a name it could not convert is caught below.
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(failure_of(handle));
  if (state_->kind == ArchiveKind::tar_gzip && state_->first_entry) {
    // Exactly one gzip layer over the tar, as the format promises; libarchive would read a
    // plain tar, or one compressed twice, just as well.
    if (archive_filter_count(handle) != 2 ||
        archive_filter_code(handle, 0) != ARCHIVE_FILTER_GZIP) {
      return std::unexpected(ArchiveFailure{"invalid gzip header", 0});
    }
  }
  state_->first_entry = false;

  const char* path = archive_entry_pathname_utf8(entry);
  if (path == nullptr) return std::unexpected(ArchiveFailure{"", EILSEQ});
  const char* hard_link = archive_entry_hardlink_utf8(entry);
  if (hard_link == nullptr && archive_entry_hardlink(entry) != nullptr) {
    return std::unexpected(ArchiveFailure{"", EILSEQ});
  }
  ArchiveEntry result;
  result.path = path;
  result.type = type_of(entry, hard_link != nullptr);
  if (result.type == EntryType::hard_link) {
    result.link_target = hard_link;
  } else if (result.type == EntryType::symlink) {
    // NULL in both forms: the link has an empty target, which the caller judges.
    const char* target = archive_entry_symlink_utf8(entry);
    if (target == nullptr && archive_entry_symlink(entry) != nullptr) {
      return std::unexpected(ArchiveFailure{"", EILSEQ});
    }
    result.link_target = target != nullptr ? target : "";
  }
  result.mode = static_cast<uint32_t>(archive_entry_perm(entry));
  result.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  result.encrypted = archive_entry_is_encrypted(entry) > 0;
  return std::optional<ArchiveEntry>(std::move(result));
}

std::expected<void, ArchiveFailure> ArchiveReader::read_data(const DataSink& sink) {
  archive* handle = state_->handle;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(handle, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    // Here a warning is a failure: a ZIP entry's CRC mismatch is reported as one.
    if (status != ARCHIVE_OK) return std::unexpected(failure_of(handle));
    if (size == 0) continue;
    if (const int error = sink(offset, std::span(static_cast<const char*>(block), size));
        error != 0) {
      return std::unexpected(ArchiveFailure{"", error});
    }
  }
}

}  // namespace velmoran::os
