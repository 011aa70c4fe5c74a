// What the launcher asks of the operating system at start: where its settings folder lives,
// how much memory the machine has, signal handling of its own whatever the parent left, and
// standard streams that can never hurt the process.
// Called from the main thread at entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmoran::os {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; none when neither is
// usable. The launcher's own folder is "velmoran" inside it.
std::optional<std::filesystem::path> user_data_folder();

// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache; none when neither is usable.
std::optional<std::filesystem::path> user_cache_folder();

// Total physical memory in bytes, 0 when it cannot be read.
uint64_t total_physical_memory();

// Puts SIGCHLD back to its default handling and unblocks it, whatever the parent left: the
// exit codes of the game, the page helper and the update check are read with waitpid, which a
// parent's ignored SIGCHLD would break. Before any thread starts.
void reset_inherited_signals();

// Ignores SIGPIPE and opens /dev/null on any of the fds 0-2 that is closed, so that a closed
// pipe never ends the process and no later open file lands on a standard stream.
void harden_standard_streams();

// Writes one line (the text and a line feed) to fd. A stream that is closed or gone drops the
// line silently; the caller goes on unchanged.
void write_line(int fd, std::string_view text);

}  // namespace velmoran::os
