// Reading ZIP and gzip-compressed tar archives entry by entry (libarchive). The reader only
// reads: it hands out each entry's name, type, mode and link target and then its data, and
// never writes to the disk itself. Names come out as UTF-8 whatever the process locale is.
// A reader belongs to the one thread that opened it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct archive;

namespace velmoran::os {

enum class ArchiveKind { zip, tar_gzip };

enum class EntryType { file, folder, symlink, hard_link, other };

struct ArchiveEntry {
  std::string path;         // as stored, in UTF-8; a folder's name may end in "/"
  EntryType type = EntryType::other;
  std::string link_target;  // the target of a symbolic or hard link, else empty
  uint32_t mode = 0;        // permission bits as stored, setuid, setgid and sticky included
  int64_t size = 0;         // bytes of data (for a sparse file, its full length)
  bool encrypted = false;
};

struct ArchiveFailure {
  std::string text;      // the reader's own description, when the system did not fail
  int system_error = 0;  // errno when the system failed
};

class ArchiveReader {
 public:
  // Reads from fd, which stays the caller's and must stay open while the reader is in use. A
  // tar that is not gzip-compressed is refused at its first entry.
  static std::expected<ArchiveReader, ArchiveFailure> open(int fd, ArchiveKind kind);

  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  // The next entry, or none after the last one. For a ZIP the first call reads the central
  // directory.
  std::expected<std::optional<ArchiveEntry>, ArchiveFailure> next();

  // Hands the current entry's data to sink block by block, each with its offset in the file
  // (offsets skip the holes of a sparse entry); the blocks are the reader's own buffers, not
  // copies. The sink answers 0 or an errno, which stops the reading. A ZIP entry's CRC-32 is
  // checked on the way.
  using DataSink = std::function<int(int64_t offset, std::span<const char> bytes)>;
  std::expected<void, ArchiveFailure> read_data(const DataSink& sink);

 private:
  struct State;
  explicit ArchiveReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmoran::os
