#include "game/safe_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/file_io.h"

namespace velmoran::game {
namespace {

bool is_control_character(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return true;
  // U+0080 to U+009F, written in UTF-8 as C2 80 to C2 9F.
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[at + 1]);
    return next >= 0x80 && next <= 0x9F;
  }
  return false;
}

// Missing: no link on the way, but an entry along the path is not there.
enum class LinkTest { NoLink, Missing, Link, Unsupported };

// Examines base/relative one entry at a time, never following a link at the entry examined.
// Below a missing entry, a file or an entry that cannot be examined nothing else can be reached,
// so the walk ends there without a link.
LinkTest walk_entries(std::string joined, std::size_t base_length) {
  for (std::size_t end = joined.find('/', base_length);; end = joined.find('/', end + 1)) {
    const bool last = end == std::string::npos;
    if (!last) joined[end] = '\0';  // lstat sees the prefix; no copy of it is made
    struct stat info {};
    const bool examined = ::lstat(joined.c_str(), &info) == 0;
    if (examined && S_ISLNK(info.st_mode)) return LinkTest::Link;
    if (last || !examined || !S_ISDIR(info.st_mode)) return LinkTest::NoLink;
    joined[end] = '/';
  }
}

// Resolves relative below the opened base in one call that fails with ELOOP at the first link
// on the way, the last entry included. It asks for a folder: a manifest path almost always
// ends at a file, so the call then fails with ENOTDIR after the whole walk, and no descriptor
// is made that would cost a second call to close. ENOTDIR also answers a path that passes
// through a file, below which nothing can exist; either way no link was met, since a link is
// refused before the kernel looks at what it points to. Missing and unreachable entries pass
// as in the walk.
LinkTest resolve_without_links(int base_fd, const std::string& relative) {
  const int fd = os::call_openat2(base_fd, relative.c_str(), O_PATH | O_DIRECTORY, 0,
                                  RESOLVE_NO_SYMLINKS);
  if (fd >= 0) {
    ::close(fd);
    return LinkTest::NoLink;
  }
  switch (errno) {
    case ELOOP:
      return LinkTest::Link;
    case ENOTDIR:
      return LinkTest::NoLink;
    case ENOENT:
      return LinkTest::Missing;
    case ENOSYS:  // an older kernel
    case EPERM:   // a sandbox that filters the call
    case EINVAL:
    case E2BIG:
    case EAGAIN:
      return LinkTest::Unsupported;
    default:
      return LinkTest::NoLink;
  }
}

std::string with_separator(const std::filesystem::path& base) {
  std::string joined = base.native();
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return joined;
}

}  // namespace

bool is_plain_build_path(std::string_view relative) {
  if (relative.empty() || relative.size() > MAX_BUILD_PATH_BYTES) return false;
  std::size_t piece_start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == '/') {
      const auto piece = relative.substr(piece_start, i - piece_start);
      if (piece.empty() || piece == "." || piece == "..") return false;
      piece_start = i + 1;
      continue;
    }
    if (relative[i] == '\\' || relative[i] == ':' || is_control_character(relative, i)) {
      return false;
    }
  }
  // With no separator but "/", no colon (drive), no leading "/" (root or share) and no "." or
  // ".." piece, every piece is a plain name on Windows as much as here.
  return true;
}

Result<std::filesystem::path> safe_build_path(const std::filesystem::path& base,
                                              std::string_view relative) {
  if (!is_plain_build_path(relative)) return fail(std::string(UNSAFE_BUILD_PATH));
  std::string joined = with_separator(base);
  const std::size_t base_length = joined.size();
  joined += relative;
  if (walk_entries(joined, base_length) == LinkTest::Link) {
    return fail(std::string(LINK_IN_BUILD_PATH));
  }
  return std::filesystem::path(std::move(joined));
}

BuildPathChecker::BuildPathChecker(const std::filesystem::path& base)
    : base_(with_separator(base)),
      // The base itself may lie behind links (a home folder often does): it is opened as it is.
      base_fd_(::open(base.empty() ? "." : base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

BuildPathChecker::~BuildPathChecker() {
  if (base_fd_ >= 0) ::close(base_fd_);
}

bool BuildPathChecker::lies_in_missing_folder(std::string_view relative) const {
  if (missing_folders_.empty()) return false;
  for (std::size_t end = relative.find('/'); end != std::string_view::npos;
       end = relative.find('/', end + 1)) {
    if (missing_folders_.contains(relative.substr(0, end))) return true;
  }
  return false;
}

// Probes the folders of `relative` from the top; the first one that is not there (or is no
// folder, or cannot be examined) is remembered as missing. A link on the way has already been
// reported by the one-call resolution, so a probe that meets one just stops.
void BuildPathChecker::learn_missing_folders(std::string_view relative) {
  for (std::size_t end = relative.find('/'); end != std::string_view::npos;
       end = relative.find('/', end + 1)) {
    const std::string folder(relative.substr(0, end));
    if (present_folders_.contains(folder)) continue;
    const int fd = os::call_openat2(base_fd_, folder.c_str(), O_PATH | O_DIRECTORY, 0,
                                    RESOLVE_NO_SYMLINKS);
    if (fd < 0) {
      if (errno != ELOOP) missing_folders_.insert(folder);
      return;
    }
    ::close(fd);
    present_folders_.insert(folder);
  }
}

Status BuildPathChecker::check(const std::string& relative) {
  if (!is_plain_build_path(relative)) return fail(std::string(UNSAFE_BUILD_PATH));
  // A base that cannot be opened has nothing below it that could be examined.
  if (base_fd_ < 0) return {};
  LinkTest test = LinkTest::Unsupported;
  if (resolve_in_one_call_) {
    if (lies_in_missing_folder(relative)) return {};
    test = resolve_without_links(base_fd_, relative);
    resolve_in_one_call_ = test != LinkTest::Unsupported;
    if (test == LinkTest::Missing) learn_missing_folders(relative);
  }
  if (test == LinkTest::Unsupported) test = walk_entries(base_ + relative, base_.size());
  if (test == LinkTest::Link) return fail(std::string(LINK_IN_BUILD_PATH));
  return {};
}

}  // namespace velmoran::game
