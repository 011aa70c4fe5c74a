// The running program's own file and command line, and the file steps of replacing a program
// so that its path names, at every moment, either the old file or the whole new one: a new
// file written beside it, the old one kept under a second name until the new one has proved
// itself, a rename into place, and the way back. Starting the new program is os/process.h.
// Any thread; nothing here keeps state.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_io.h"

namespace velmoran::os {

// The file this process runs from. None when the system does not tell, or when that path no
// longer names the running file (it was replaced or removed on disk: the kernel then reports
// "<path> (deleted)", which must never be written to).
std::optional<std::filesystem::path> running_executable();

// This process's arguments, argv[0] first, as the kernel keeps them.
std::optional<std::vector<std::string>> running_arguments();

// True when `file` is a regular file that `owner` may replace as one of its own: owned by that
// user and not below `system_folder` (the package manager's /usr, where /usr/local is the
// administrator's own). A program that the system's package installed is updated through the
// package, never behind its back, even by root.
bool replaceable_by(const std::filesystem::path& file, uid_t owner,
                    const std::filesystem::path& system_folder);

// Writes `bytes` to a new file beside `target` (".<name>.update-<random>": exclusive create,
// mode 0755 whatever the umask, flushed to disk) and answers its path.
SysResult<std::filesystem::path> write_beside(const std::filesystem::path& target,
                                              std::string_view bytes);

// Keeps the file at `target` under a second name beside it (".<name>.previous-<random>", a
// hard link), so that it survives a rename over `target`. None when there is no file there.
SysResult<std::optional<std::filesystem::path>> keep_beside(const std::filesystem::path& target);

// Renames `from` over `to` and flushes their folder, so the switch survives a crash.
SysResult<void> move_into_place(const std::filesystem::path& from,
                                const std::filesystem::path& to);

// Removes what an install that was killed left beside `target`: this user's regular files named
// as write_beside and keep_beside name them.
void remove_install_leftovers(const std::filesystem::path& target);

}  // namespace velmoran::os
