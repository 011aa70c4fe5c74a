// The player's own copy of the launcher: where a self-update puts the new program when the
// installed one may not be replaced (a system package, a read-only folder, a file replaced on
// disk while it ran). Every start of an installed program first looks there and runs the copy
// when it is newer, so a package install keeps updating for its player; an older copy (after
// the package itself was upgraded) is removed.
// Main thread, before anything else of the program runs; no shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velmoran::updates {

// $XDG_DATA_HOME/velmoran/launcher/velmoran-launcher (or below ~/.local/share); none when
// neither folder is known.
std::optional<std::filesystem::path> player_copy_path();

enum class PlayerCopyVerdict {
  absent,      // no copy, or this program is that copy (a copy never looks further)
  newer,       // the copy says a newer version: run it in this program's place
  removed,     // the copy was not newer (or did not say what it is) and is gone
  left_alone,  // not a regular executable file of this user: neither run nor touched
};

// Looks at the copy on behalf of `program` (this process's file) of version `own_version`.
PlayerCopyVerdict judge_player_copy(const std::filesystem::path& copy,
                                    const std::optional<std::filesystem::path>& program,
                                    std::string_view own_version,
                                    std::chrono::milliseconds probe_limit);

// Executes a newer copy with these arguments (execv, argv[0] becoming the copy's path) and does
// not return then; otherwise (no copy, or one removed or left alone) returns to go on as this
// program.
void run_newer_player_copy(int argc, const char* const* argv, std::string_view own_version);

}  // namespace velmoran::updates
