// The window actions of the page: minimize, close, drag, the two layouts, and the step after a
// launch that applies the player's after-launch choice. Each answers null or its one message.
// Threads: command workers; the window's own work happens on its thread (shell/window_control.h).
#pragma once

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/result.h"
#include "game/game_status.h"
#include "shell/window_control.h"

namespace velmoran::main {

Result<nlohmann::json> minimize_action(shell::WindowControl& window);
Result<nlohmann::json> close_action(shell::WindowControl& window);
Result<nlohmann::json> drag_action(shell::WindowControl& window);

// Input: "auth" or "catalog". Minimum size first, then size, then centring; a failed step
// leaves the window as far as it got.
Result<nlohmann::json> layout_action(shell::WindowControl& window, const json::Value& input);

// The last step of a successful launch, after the operation lock is released: "minimize" or
// "close" asks the window to do so (a refusal is ignored), anything else leaves it alone.
// Answers the launch's status as the page receives it.
nlohmann::json apply_after_launch(shell::WindowControl& window, std::string_view after_launch,
                                  const game::GameStatus& launched);

}  // namespace velmoran::main
