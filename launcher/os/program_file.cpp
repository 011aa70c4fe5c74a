/*
 * Carries out the file steps of replacing a program in place. The new copy is claimed under a
 * dotted name beside the target, set to mode 0755, written and synced. The old file is kept
 * through a hard link under a second name, and a rename followed by a sync of the folder switches
 * the path. Both names come from claim_name_beside, and remove_install_leftovers finds them again
 * by the same two prefixes. running_executable and running_arguments read this process's own file
 * and command line from /proc/self.
 */
#include "os/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmoran::os {
namespace {

namespace fs = std::filesystem;

// For a target "/opt/game/launcher" this gives ".launcher.update-", and kept_prefix gives
// ".launcher.previous-".
std::string staged_prefix(const fs::path& target) {
  return "." + target.filename().string() + ".update-";
}

std::string kept_prefix(const fs::path& target) {
  return "." + target.filename().string() + ".previous-";
}

// A free random name beside `target` that `claim` takes; retried only while the name is taken.
template <class Claim>
SysResult<fs::path> claim_name_beside(const fs::path& target, const std::string& prefix,
                                      Claim claim) {
  // At most eight names are tried. Any error other than EEXIST ends the loop at once, and eight
  // taken names end it with EEXIST.
  for (int tries = 0; tries < 8; ++tries) {
    const auto name = random_name(prefix);
    if (!name) return std::unexpected(name.error());
    const fs::path made = target.parent_path() / *name;
    const auto claimed = claim(made);
    if (claimed) return made;
    if (claimed.error().value() != EEXIST) return std::unexpected(claimed.error());
  }
  return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

SysResult<void> flush_folder(const fs::path& folder) {
  const auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return ::fsync(fd->get()) == 0 ? SysResult<void>{} : last_error();
}

SysResult<void> write_program(int fd, std::string_view bytes) {
  // The mode given to open() passed through the umask; a program must be 0755.
  if (::fchmod(fd, 0755) != 0) return last_error();
  if (auto written = write_all(fd, bytes); !written) return written;
  // The bytes are on disk before the path is answered, so a later rename cannot put a partly
  // written file at the target.
  return ::fsync(fd) == 0 ? SysResult<void>{} : last_error();
}

// Compares whole path components: with folder "/usr", "/usr/bin/x" is below, "/usr" itself is not
// (nothing remains after the match), and "/usrx" is not.
bool is_below(const fs::path& file, const fs::path& folder) {
  const auto [end_of_folder, rest] =
      std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return end_of_folder == folder.end() && rest != file.end();
}

}  // namespace

std::optional<fs::path> running_executable() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // The link names the path the file had when it was started; only the same file under that
  // path may be replaced.
  struct stat running{};
  struct stat named{};
  // stat follows the link to the running file. A different device or inode at the named path means
  // that path now names another file.
  if (::stat("/proc/self/exe", &running) != 0 || ::stat(path.c_str(), &named) != 0 ||
      running.st_dev != named.st_dev || running.st_ino != named.st_ino) {
    return std::nullopt;
  }
  return path;
}

std::optional<std::vector<std::string>> running_arguments() {
  const auto text = read_whole_file("/proc/self/cmdline");
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::string> arguments;
  std::string_view rest = *text;
  // Each argument ends in a NUL, so "a\0b\0" gives {"a", "b"}, with no empty last argument. A last
  // piece without a NUL is still kept.
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

bool replaceable_by(const fs::path& file, uid_t owner, const fs::path& system_folder) {
  struct stat info{};
  // lstat judges the name itself, so a symbolic link is refused rather than judged by what it
  // points to.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner) {
    return false;
  }
  // Normalising folds "..", so "/usr/local/../bin/x" counts as below /usr and not below
  // /usr/local.
  const fs::path normal = file.lexically_normal();
  return !is_below(normal, system_folder) || is_below(normal, system_folder / "local");
}

SysResult<fs::path> write_beside(const fs::path& target, std::string_view bytes) {
  UniqueFd fd;
  auto made = claim_name_beside(target, staged_prefix(target), [&](const fs::path& name) {
    // O_EXCL makes a taken name fail with EEXIST, which is the only failure claim_name_beside
    // retries. O_NOFOLLOW refuses a link that already has the name.
    auto opened = open_file(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0755);
    if (!opened) return SysResult<void>(std::unexpected(opened.error()));
    fd = std::move(*opened);
    return SysResult<void>{};
  });
  if (!made) return made;
  auto written = write_program(fd.get(), bytes);
  // A failed close counts as a failed write; the staged file is then unlinked.
  if (written) written = fd.close();
  if (!written) {
    ::unlink(made->c_str());
    return std::unexpected(written.error());
  }
  return made;
}

SysResult<std::optional<fs::path>> keep_beside(const fs::path& target) {
  // Only ENOENT means there is no file. Any other failure of access goes on to link, which reports
  // its own error.
  if (::access(target.c_str(), F_OK) != 0 && errno == ENOENT) return std::optional<fs::path>{};
  auto kept = claim_name_beside(target, kept_prefix(target), [&](const fs::path& name) {
    // The hard link names the same inode, so the old content survives the rename over the target.
    return ::link(target.c_str(), name.c_str()) == 0 ? SysResult<void>{} : last_error();
  });
  if (!kept) return std::unexpected(kept.error());
  return std::optional<fs::path>(std::move(*kept));
}

SysResult<void> move_into_place(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  // The rename is on disk only once the folder is; a failure here leaves the file in place,
  // which is what the caller asked for.
  (void)flush_folder(to.parent_path());
  return {};
}

void remove_install_leftovers(const fs::path& target) {
  const std::string prefixes[] = {staged_prefix(target), kept_prefix(target)};
  std::error_code error;
  // With the error form, a folder that cannot be opened gives an empty range and nothing is
  // removed.
  for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    bool ours = false;
    for (const auto& prefix : prefixes) ours = ours || name.starts_with(prefix);
    struct stat info{};
    // A link, or another user's file, that carries one of the prefixes is left alone.
    if (ours && ::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::getuid()) {
      ::unlink(entry.path().c_str());
    }
  }
}

}  // namespace velmoran::os
