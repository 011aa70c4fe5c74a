// The actions that read or change the launcher's state: the settings, the game's status and
// install, the server status, the version.
// Threads: command workers. Locks: getSettings and saveSettings hold the context mutex while the
// view is built (saveSettings also while the file is written); installGame only to copy the
// preferences; gameStatus only the status lock; serverStatus the session lock for its whole
// exchange.
#pragma once

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/result.h"
#include "main/launcher_state.h"

namespace velmoran::main {

inline constexpr std::string_view SERVER_STATUS_PATH = "/api/status.php";

Result<nlohmann::json> get_settings_action(LauncherState& state);
Result<nlohmann::json> save_settings_action(LauncherState& state, const json::Value& input);
Result<nlohmann::json> game_status_action(LauncherState& state);
Result<nlohmann::json> install_game_action(LauncherState& state);
Result<nlohmann::json> server_status_action(LauncherState& state);
Result<nlohmann::json> app_version_action(std::string_view version);

// A copy of the current preferences, taken under the context mutex.
Preferences current_preferences(LauncherState& state);

}  // namespace velmoran::main
