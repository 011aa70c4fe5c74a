// The list of mod files that the launcher itself placed, kept in .velmoran-managed.json so that
// a later run can remove the ones that are no longer wanted without touching the player's own
// mods. Runs inside the synchronisation's task.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "game/manifest.h"

namespace velmoran::game {

inline constexpr std::string_view MANAGED_LIST_FILE = ".velmoran-managed.json";
inline constexpr std::string_view MODS_PREFIX = "mods/";

// True when the manifest path lies under "mods/" (byte for byte, case matters).
bool is_mod_path(std::string_view manifest_path);

// The stored list; a missing, unreadable or malformed file counts as an empty list.
std::vector<std::string> read_managed_list(const std::filesystem::path& instance_folder);

// Compact JSON array of strings, no blanks, no line break.
std::string render_managed_list(const std::vector<std::string>& paths);

Status write_managed_list(const std::filesystem::path& instance_folder,
                          const std::vector<std::string>& paths);

// Removes the mod files that an earlier run placed and that this run did not select, and the
// files of optional mods that are not wanted now; then records the mods this run selected.
// Only regular files are removed; a path this run selected is never removed, even when the
// manifest lists it again for another platform or option.
Status prune_managed_mods(const std::filesystem::path& instance_folder, const Manifest& manifest,
                          const std::vector<PackFile>& selected,
                          const std::function<bool(const PackFile&)>& is_wanted);

}  // namespace velmoran::game
