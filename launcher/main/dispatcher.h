// launcher_command: the one native entry of the page. It checks who is calling, then routes the
// action name to its body and answers the body's JSON value or its finished message unchanged.
// The dispatcher keeps no state between calls.
//
// Threads: a command worker, never the window's thread; calls overlap freely. Which lock each
// action takes is the action's own (see the action modules); none takes two of the context
// mutex and the session lock at once.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/result.h"
#include "main/launcher_state.h"
#include "shell/window_control.h"

namespace velmoran::main {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view UNTRUSTED_CALLER_MESSAGE = "Недопустимый источник запроса.";
inline constexpr std::string_view UNKNOWN_ACTION_MESSAGE = "Неизвестная команда.";

// Who made the call, as the bridge reports it.
struct CommandCaller {
  std::string_view window_label;
  bool from_page_top_frame = false;  // the top frame of velmoran://localhost
};

// The calling window and the desktop's default handlers.
struct CommandPorts {
  shell::WindowControl& window;
  shell::Opener& opener;
};

Result<nlohmann::json> launcher_command(LauncherState& state, const CommandCaller& caller,
                                        CommandPorts ports, std::string_view action,
                                        const json::Value& input);

// The twenty action names, as the page sends them.
std::span<const std::string_view> action_names();

// true for the actions that answer from memory or with one short window step, never waiting
// for the site, the credential store, the desktop or a lock held across a download or an
// install; false for every other name, also one that is not an action.
bool answers_at_once(std::string_view action);

}  // namespace velmoran::main
