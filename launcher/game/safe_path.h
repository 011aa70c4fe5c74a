// Joining a path from the build manifest under a folder without ever leaving that folder or
// passing through a link. Every place where a manifest path reaches the disk goes through here.
// Any thread; no shared state, no lock. The link test reads the file system and writes nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/result.h"

namespace velmoran::game {

// The longest manifest path accepted, in bytes of UTF-8.
inline constexpr std::size_t MAX_BUILD_PATH_BYTES = 1024;

inline constexpr std::string_view UNSAFE_BUILD_PATH = "Небезопасный путь в сборке.";
inline constexpr std::string_view LINK_IN_BUILD_PATH = "Символическая ссылка вместо файла сборки.";

// true when `relative` is a plain relative path: 1 to MAX_BUILD_PATH_BYTES bytes, pieces
// between single "/" that are neither empty, "." nor "..", no "\" or ":", and no control
// character (a NUL would cut the name short in the system call, so two different manifest
// paths could name one file). Looks at the text only.
bool is_plain_build_path(std::string_view relative);

// `base` / `relative` when `relative` is plain and no existing entry along it below `base` is a
// symbolic link (the entry itself included; `base` is not examined, so the user's folders may
// lie behind links). A missing entry passes: the file may be about to be downloaded.
Result<std::filesystem::path> safe_build_path(const std::filesystem::path& base,
                                              std::string_view relative);

// The same rule for many paths under one base, as fast as the system allows: the base folder is
// opened once and each path is resolved below it in one system call that refuses every link on
// the way. Where the system lacks that call it examines the entries one by one as above.
// A folder on the way is examined at most once: once a folder is known to be missing (or not a
// folder), every later path below it passes without a system call, which makes a fresh
// instance folder cost a handful of calls instead of one a file.
// One thread at a time.
class BuildPathChecker {
 public:
  explicit BuildPathChecker(const std::filesystem::path& base);
  ~BuildPathChecker();
  BuildPathChecker(const BuildPathChecker&) = delete;
  BuildPathChecker& operator=(const BuildPathChecker&) = delete;

  // Success or the message of safe_build_path; the joined path is left to safe_build_path, so a
  // pass over thousands of paths builds none of them.
  Status check(const std::string& relative);

 private:
  // Which folders of a path that did not resolve are missing, probing each folder once.
  void learn_missing_folders(std::string_view relative);
  bool lies_in_missing_folder(std::string_view relative) const;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using FolderSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  std::string base_;  // with a trailing "/" unless empty
  int base_fd_ = -1;  // the opened base folder, or -1 when it cannot be opened (nothing below
                      // it can then be examined either)
  bool resolve_in_one_call_ = true;  // false once the system has refused the one-call form
  FolderSet missing_folders_;  // relative paths of folders below which nothing exists
  FolderSet present_folders_;  // relative paths of folders found to be there, free of links
};

}  // namespace velmoran::game
