/*
 * Confines filesystem work to an open directory handle. Folder holds a directory fd: paths of
 * several names are resolved through open_beneath (openat2 with RESOLVE_BENEATH and
 * RESOLVE_NO_SYMLINKS), and operations on one name first pass is_single_name. File wraps a regular
 * file's fd for writing, seeking, resizing and reading. Creating at a taken name unlinks the old
 * entry first. remove_tree empties and deletes a tree depth first, and swap_into_place moves an
 * entry onto a name, reporting where the old one went. Failures come back as SysResult carrying
 * errno-based codes.
 */
#include "os/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace velmoran::os {
namespace {

// Used where errno was saved before a cleanup call could change it, or where the code picks the
// error itself.
std::unexpected<std::error_code> error_of(int code) {
  return std::unexpected(std::error_code(code, std::system_category()));
}

// openat2 confined to dir: no "..", absolute path or link may take the lookup out of it, and no
// link is followed at all, the last name included.
int open_beneath(int dir, std::string_view relative, int flags, mode_t mode = 0) {
  // An empty path means the folder itself, so "." reopens dir.
  const std::string path(relative.empty() ? std::string_view(".") : relative);
  // Up to 8 retries, 9 calls in all; any other failure returns at once.
  for (int attempt = 0;; ++attempt) {
    const int fd = call_openat2(dir, path.c_str(), flags, mode,
                                RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd >= 0) return fd;
    // EAGAIN: a concurrent rename kept the kernel from proving that ".." stayed inside.
    if (errno == EAGAIN && attempt < 8) continue;
    // errno is left from the last call, so callers report it with last_error().
    return -1;
  }
}

// Links are not followed, so a link is reported as a symlink. A missing name is a value, not an
// error.
SysResult<NodeKind> kind_at(int dir, const char* name) {
  struct stat info {};
  if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return NodeKind::missing;
    return last_error();
  }
  if (S_ISDIR(info.st_mode)) return NodeKind::folder;
  if (S_ISREG(info.st_mode)) return NodeKind::file;
  if (S_ISLNK(info.st_mode)) return NodeKind::symlink;
  return NodeKind::other;
}

// Makes sure that the owner may list, enter and change the folder `name` in dir, which removal
// needs. Only our own folders get here, so the short gap between the look and the change is
// no opening.
SysResult<void> give_owner_access(int dir, const char* name) {
  struct stat info {};
  if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  // Non-folders and folders whose owner already has rwx are left untouched.
  if (!S_ISDIR(info.st_mode) || (info.st_mode & S_IRWXU) == S_IRWXU) return {};
  // Keeps the existing bits, setuid, setgid and sticky included, and only adds owner rwx.
  if (fchmodat(dir, name, (info.st_mode & 07777) | S_IRWXU, 0) != 0) return last_error();
  return {};
}

// "a/b/c" gives "a/b"; "a" gives an empty view, which remove_tree takes as the folder itself.
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// "a/b/c" gives "c"; a name without a slash is returned whole.
std::string_view leaf_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_single_name(std::string_view name) {
  // The two-character view puts NUL in the set; a plain literal would end at the NUL and test only
  // '/'.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

SysResult<void> File::write(std::span<const char> bytes) {
  return write_all(fd_.get(), std::string_view(bytes.data(), bytes.size()));
}

SysResult<void> File::seek(int64_t offset) {
  if (lseek(fd_.get(), offset, SEEK_SET) < 0) return last_error();
  return {};
}

SysResult<void> File::resize(int64_t size) {
  if (ftruncate(fd_.get(), size) != 0) return last_error();
  return {};
}

// May return fewer bytes than asked; 0 means end of file. Interrupted reads are retried.
SysResult<std::size_t> File::read(std::span<char> bytes) {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), bytes.data(), bytes.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    return static_cast<std::size_t>(got);
  }
}

SysResult<Folder> Folder::open(const std::filesystem::path& path) {
  // Follows links and is not confined; this is the root that the other calls resolve beneath.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  return Folder(UniqueFd(fd));
}

SysResult<Folder> Folder::open_folder(std::string_view relative) const {
  const int fd = open_beneath(fd_.get(), relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return last_error();
  return Folder(UniqueFd(fd));
}

SysResult<File> Folder::open_file(std::string_view relative) const {
  // O_NONBLOCK: a FIFO at that name must not hold the caller until someone writes to it.
  UniqueFd fd(open_beneath(fd_.get(), relative, O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return last_error();
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return last_error();
  if (S_ISDIR(info.st_mode)) return error_of(EISDIR);
  if (!S_ISREG(info.st_mode)) return error_of(EINVAL);
  // The file is confirmed regular, so clearing O_NONBLOCK lets later reads block normally.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  return File(std::move(fd));
}

SysResult<Folder> Folder::make_folder(std::string_view name, mode_t mode) const {
  if (!is_single_name(name)) return error_of(EINVAL);
  const std::string text(name);
  // An existing name is accepted; open_folder then fails if it is not a folder or is a link, and
  // mode applies only when the folder is new.
  if (mkdirat(fd_.get(), text.c_str(), mode) != 0 && errno != EEXIST) return last_error();
  return open_folder(name);
}

SysResult<File> Folder::create_file(std::string_view name, mode_t mode) const {
  if (!is_single_name(name)) return error_of(EINVAL);
  const std::string text(name);
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // O_EXCL with O_NOFOLLOW means the name is always a freshly made file; on EEXIST it is unlinked
  // and creation tried once more.
  int fd = openat(fd_.get(), text.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST) {
    // Unlinking rather than truncating: the old name may be a link, or share its data with a
    // hard link that must keep it.
    if (unlinkat(fd_.get(), text.c_str(), 0) != 0) return last_error();
    fd = openat(fd_.get(), text.c_str(), flags, mode);
  }
  if (fd < 0) return last_error();
  return File(UniqueFd(fd));
}

SysResult<void> Folder::make_symlink(std::string_view name, std::string_view target) const {
  // A NUL in the target would cut it short through c_str, so it is refused.
  if (!is_single_name(name) || target.find('\0') != std::string_view::npos) {
    return error_of(EINVAL);
  }
  const std::string text(name);
  const std::string target_text(target);
  int result = symlinkat(target_text.c_str(), fd_.get(), text.c_str());
  if (result != 0 && errno == EEXIST) {
    if (unlinkat(fd_.get(), text.c_str(), 0) != 0) return last_error();
    result = symlinkat(target_text.c_str(), fd_.get(), text.c_str());
  }
  if (result != 0) return last_error();
  return {};
}

SysResult<void> Folder::make_hard_link(std::string_view name, const Folder& source_folder,
                                       std::string_view source_name) const {
  if (!is_single_name(name) || !is_single_name(source_name)) return error_of(EINVAL);
  const std::string text(name);
  const std::string source(source_name);
  // Flags 0: a link at the source is linked itself, not the file it names.
  int result = linkat(source_folder.fd(), source.c_str(), fd_.get(), text.c_str(), 0);
  // Same replace-once pattern as create_file: unlink the existing name, then link again.
  if (result != 0 && errno == EEXIST) {
    if (unlinkat(fd_.get(), text.c_str(), 0) != 0) return last_error();
    result = linkat(source_folder.fd(), source.c_str(), fd_.get(), text.c_str(), 0);
  }
  if (result != 0) return last_error();
  return {};
}

SysResult<std::string> Folder::read_small_file(std::string_view name,
                                               std::size_t max_bytes) const {
  if (!is_single_name(name)) return error_of(EINVAL);
  // Through open_file, so only a regular file is read.
  auto file = open_file(name);
  if (!file) return std::unexpected(file.error());
  // A longer file yields its first max_bytes bytes: with 4096 and a 10000-byte file, 4096 come
  // back.
  std::string bytes(max_bytes, '\0');
  std::size_t filled = 0;
  while (filled < max_bytes) {
    auto got = file->read(std::span(bytes.data() + filled, max_bytes - filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return bytes;
}

SysResult<void> Folder::remove_tree(std::string_view name) const {
  if (!is_single_name(name)) return error_of(EINVAL);
  const std::string top(name);
  auto top_kind = kind_at(fd_.get(), top.c_str());
  if (!top_kind) return std::unexpected(top_kind.error());
  // A missing name counts as removed. A non-folder, a link to a folder included, is unlinked
  // itself.
  if (*top_kind == NodeKind::missing) return {};
  if (*top_kind != NodeKind::folder) {
    if (unlinkat(fd_.get(), top.c_str(), 0) != 0 && errno != ENOENT) return last_error();
    return {};
  }
  if (auto access = give_owner_access(fd_.get(), top.c_str()); !access) return access;

  // Paths relative to this folder. A folder is removed by the visit that finds no sub-folder
  // in it; one with sub-folders is visited again after them. So only one folder is open at a
  // time, however deep the tree.
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    const std::string path = pending.back();
    const int fd = open_beneath(fd_.get(), path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_error();
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      const int error = errno;
      ::close(fd);
      return error_of(error);
    }
    bool has_sub_folders = false;
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      bool is_folder = entry->d_type == DT_DIR;
      // Some file systems leave the type unknown; a failed stat counts the entry as a non-folder,
      // so it goes to unlinkat.
      if (entry->d_type == DT_UNKNOWN) {
        auto entry_kind = kind_at(fd, entry->d_name);
        is_folder = entry_kind && *entry_kind == NodeKind::folder;
      }
      if (is_folder) {
        // Access is granted before the push, so the later open and listing of that sub-folder
        // succeed.
        if (auto access = give_owner_access(fd, entry->d_name); !access) {
          closedir(listing);
          return access;
        }
        pending.push_back(path + "/" + entry->d_name);
        has_sub_folders = true;
      } else if (unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
        const int error = errno;
        closedir(listing);
        return error_of(error);
      }
      // Reset so that readdir's end (errno still 0) can be told from its failure.
      errno = 0;
    }
    const int list_error = errno;
    closedir(listing);
    if (list_error != 0) return error_of(list_error);
    // Not popped: the same path is listed again once its sub-folders are gone.
    if (has_sub_folders) continue;

    const std::string parent_path(parent_of(path));
    const std::string leaf(leaf_of(path));
    UniqueFd parent;
    if (!parent_path.empty()) {
      parent = UniqueFd(open_beneath(fd_.get(), parent_path, O_RDONLY | O_DIRECTORY));
      if (parent.get() < 0) return last_error();
    }
    // An empty parent path means the top name, removed straight from this folder.
    const int parent_fd = parent_path.empty() ? fd_.get() : parent.get();
    // ENOENT is accepted, since a folder already gone is the outcome wanted.
    if (unlinkat(parent_fd, leaf.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return last_error();
    }
    pending.pop_back();
  }
  return {};
}

SysResult<std::string> Folder::make_temp_folder(std::string_view prefix, mode_t mode) const {
  // Up to 100 names; a failure of random_name is returned as it is.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = random_name(prefix);
    if (!name) return name;
    if (mkdirat(fd_.get(), name->c_str(), mode) == 0) return name;
    if (errno != EEXIST) return last_error();
  }
  return error_of(EEXIST);
}

// Returns none when nothing was at `to`; otherwise the name the old entry now has: `from` after an
// exchange, or a random ".old" name after the two-rename path.
SysResult<std::optional<std::string>> Folder::swap_into_place(std::string_view from,
                                                             std::string_view to,
                                                             bool exchange) const {
  if (!is_single_name(from) || !is_single_name(to)) return error_of(EINVAL);
  const std::string source(from);
  const std::string target(to);
  const int fd = fd_.get();
  if (exchange) {
    // With no entry at `to` this is a single atomic move.
    if (renameat2(fd, source.c_str(), fd, target.c_str(), RENAME_NOREPLACE) == 0) {
      return std::optional<std::string>();
    }
    // The exchange swaps both atomically, leaving the old entry at `from`.
    if (errno == EEXIST &&
        renameat2(fd, source.c_str(), fd, target.c_str(), RENAME_EXCHANGE) == 0) {
      return std::optional<std::string>(source);
    }
    // EINVAL: this file system knows neither flag; take the road without them.
    if (errno != EINVAL) return last_error();
  }
  auto target_kind = kind_at(fd, target.c_str());
  if (!target_kind) return std::unexpected(target_kind.error());
  if (*target_kind == NodeKind::missing) {
    if (renameat(fd, source.c_str(), fd, target.c_str()) != 0) return last_error();
    return std::optional<std::string>();
  }
  std::string aside;
  // The aside name is checked to be missing before use; after 100 taken names the call gives
  // EEXIST.
  for (int attempt = 0;; ++attempt) {
    auto name = random_name(".old");
    if (!name) return std::unexpected(name.error());
    auto aside_kind = kind_at(fd, name->c_str());
    if (!aside_kind) return std::unexpected(aside_kind.error());
    if (*aside_kind == NodeKind::missing) {
      aside = std::move(*name);
      break;
    }
    if (attempt == 100) return error_of(EEXIST);
  }
  if (renameat(fd, target.c_str(), fd, aside.c_str()) != 0) return last_error();
  // If the new entry cannot be moved in, the old one is renamed back and the first error is
  // returned.
  if (renameat(fd, source.c_str(), fd, target.c_str()) != 0) {
    const int error = errno;
    renameat(fd, aside.c_str(), fd, target.c_str());  // put the old one back; best effort
    return error_of(error);
  }
  return std::optional<std::string>(aside);
}

// Changes the mode of this folder itself, through its fd.
SysResult<void> Folder::set_mode(mode_t mode) const {
  if (fchmod(fd_.get(), mode) != 0) return last_error();
  return {};
}

}  // namespace velmoran::os
