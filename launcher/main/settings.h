// The player's choices in settings.json and the memory range they must lie in.
// load_launcher_context runs once on the main thread before any command; save_settings and
// every read of the current preferences run with the launcher state's context mutex held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/preferences.h"
#include "common/result.h"

namespace velmoran::main {

struct MemoryBounds {
  uint64_t total_ram_gb = 1;
  uint64_t max_ram_gb = 1;
  uint64_t min_ram_gb = 1;
};

struct LauncherContext {
  std::filesystem::path settings_folder;
  Preferences preferences;  // always valid against the bounds
  MemoryBounds bounds;
};

struct SettingsView {
  Preferences settings;
  std::string instance_path;
  MemoryBounds bounds;
};

inline constexpr std::string_view SETTINGS_FILE = "settings.json";

MemoryBounds memory_bounds(uint64_t total_physical_bytes);
Preferences default_preferences(const MemoryBounds& bounds);

// The wall clock whose milliseconds name a backup copy. The launcher reads the system's; a
// test passes a fixed time so that it knows the one name the copy will take.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_wall_clock();

// Creates the launcher's folders and loads settings.json, writing the defaults when it is
// missing and, after keeping a settings-backup-<ms>.json copy, when it is damaged.
Result<LauncherContext> load_launcher_context(const std::filesystem::path& settings_folder,
                                              uint64_t total_physical_bytes,
                                              const WallClock& now = system_wall_clock);

Status validate_preferences(const Preferences& preferences, const MemoryBounds& bounds);

// Writes settings.json through a fresh temporary file that is flushed and moved over the old
// one; on any failure the old file stays whole.
Status write_settings_file(const std::filesystem::path& settings_folder,
                           const Preferences& preferences);

// Validates, writes, and only then replaces the context's preferences.
Result<SettingsView> save_settings(LauncherContext& context, const Preferences& preferences);

SettingsView settings_view(const LauncherContext& context);
nlohmann::json settings_view_to_value(const SettingsView& view);

// Reads a Preferences record (object or three-element array) by the file's rules.
Result<Preferences> preferences_from_value(const json::Value& value);

// The file's text for these preferences: indented JSON, members in declaration order.
std::string render_settings_document(const Preferences& preferences);

}  // namespace velmoran::main
