// File-system work confined to one folder. A Folder is held open by its descriptor; every path
// handed to it is resolved beneath it (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) and
// single names are created with the *at calls relative to it, so nothing done through a Folder
// can follow a symbolic link or reach outside it, whatever the names say.
// Objects are not shared between threads; each belongs to the one thread that uses it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "os/file_io.h"

namespace velmoran::os {

// An open regular file made or opened through a Folder.
class File {
 public:
  explicit File(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  // Writes all of bytes at the current position.
  SysResult<void> write(std::span<const char> bytes);
  // Moves the position (for a hole in a sparse file).
  SysResult<void> seek(int64_t offset);
  SysResult<void> resize(int64_t size);
  // Reads up to bytes.size() bytes; 0 at the end.
  SysResult<std::size_t> read(std::span<char> bytes);
  SysResult<void> close() { return fd_.close(); }

 private:
  UniqueFd fd_;
};

enum class NodeKind { missing, folder, file, symlink, other };

class Folder {
 public:
  // Opens a folder by its path. Links along this path are followed: it is the caller's own
  // folder (the instance folder may well lie behind a link). Everything below it is confined.
  static SysResult<Folder> open(const std::filesystem::path& path);

  int fd() const { return fd_.get(); }

  // A folder below this one, by a relative path with "/" between names.
  SysResult<Folder> open_folder(std::string_view relative) const;
  // A regular file below this one, opened for reading.
  SysResult<File> open_file(std::string_view relative) const;

  // The functions below take a single name (no "/", not "." or ".."; EINVAL otherwise).

  // Creates the folder `name` with mode (the umask applies) unless a folder of that name is
  // there already, and opens it.
  SysResult<Folder> make_folder(std::string_view name, mode_t mode) const;
  // Creates the regular file `name` for writing, with mode (the umask applies). Whatever was at
  // that name, other than a folder, is removed first, so a link there is replaced, not followed.
  SysResult<File> create_file(std::string_view name, mode_t mode) const;
  // Creates the symbolic link `name` with the given target text, replacing a non-folder.
  SysResult<void> make_symlink(std::string_view name, std::string_view target) const;
  // Creates `name` as a hard link to `source_name` in `source_folder` (a link there is linked
  // itself, never followed), replacing a non-folder.
  SysResult<void> make_hard_link(std::string_view name, const Folder& source_folder,
                                 std::string_view source_name) const;
  // Reads at most max_bytes of the regular file `name` (no link is followed).
  SysResult<std::string> read_small_file(std::string_view name, std::size_t max_bytes) const;
  // Removes `name` with everything below it. Links are removed, never followed; folders
  // without owner access are given it first. Holds one folder open at a time.
  SysResult<void> remove_tree(std::string_view name) const;
  // Creates a fresh folder named prefix plus six random letters and digits and answers its name.
  SysResult<std::string> make_temp_folder(std::string_view prefix, mode_t mode) const;
  // Puts the folder `from` in the place of `to`. When `to` exists, the two are exchanged in one
  // step, so `to` never goes missing, and the name now holding the old `to` is answered (for the
  // caller to remove); when it does not, `from` is simply renamed. A file system without the
  // exchange (exchange = false forces that road) moves the old one aside first.
  SysResult<std::optional<std::string>> swap_into_place(std::string_view from, std::string_view to,
                                                       bool exchange = true) const;
  // Sets the mode of this folder itself.
  SysResult<void> set_mode(mode_t mode) const;

 private:
  explicit Folder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// True when name is usable as a single entry of a folder.
bool is_single_name(std::string_view name);

}  // namespace velmoran::os
