// The launchGame action as one road: the account half (signed-in check, preferences copy, a
// fresh key and its certificate), the game's start, then the after-launch window step.
//
// Runs in a command's worker task. The session lock and the preferences lock are taken inside
// the account half, one at a time; the operation lock inside the launch, released before the
// window step. The private key leaves this function only in the game's environment.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/site_session_lock.h"
#include "common/preferences.h"
#include "common/result.h"
#include "game/game_context.h"
#include "game/game_status.h"
#include "game/sync.h"

namespace velmoran::main {

// Given the preferences' after-launch choice and the started game's status, applies the choice
// to the window (its failure ignored) and answers the status as the page receives it.
using AfterLaunchStep =
    std::function<nlohmann::json(std::string_view after_launch, const game::GameStatus& started)>;

Result<nlohmann::json> launch_game_action(auth::SiteSessionLock& session,
                                          const std::function<Preferences()>& copy_preferences,
                                          game::GameContext& game,
                                          const game::SyncSettings& sync,
                                          const AfterLaunchStep& after_launch);

}  // namespace velmoran::main
