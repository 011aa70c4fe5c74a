/*
 * Routes a page action name to its body through a fixed table of twenty name and function-pointer
 * pairs. Each body is a captureless lambda that takes an ActionCall bundling the launcher state,
 * the window and opener ports and the input, and passes the parts it needs to one action module.
 * launcher_command checks the caller first, then scans the table in order. action_names exposes
 * the names in table order, and answers_at_once checks a separate list of eight names that the
 * bridge uses to choose its thread lane.
 */
#include "main/dispatcher.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "auth/account_actions.h"
#include "main/launch_action.h"
#include "main/state_actions.h"
#include "updates/self_install.h"
#include "updates/update_actions.h"
#include "main/website_actions.h"
#include "main/window_actions.h"

namespace velmoran::main {
namespace {

// References only: one is built on launcher_command's stack for each call and lives just while the
// chosen body runs.
struct ActionCall {
  LauncherState& state;
  CommandPorts ports;
  const json::Value& input;
};

using ActionBody = Result<nlohmann::json> (*)(ActionCall&);

// A plain function pointer lets the table be constexpr; captureless lambdas convert to it.
struct Route {
  std::string_view name;
  ActionBody body;
};

// The twenty names are distinct, so the linear search can find only one body for any name.
constexpr std::array<Route, 20> ROUTES{{
    {"login",
     [](ActionCall& c) {
       return auth::login_action(c.state.session, c.state.credential_jobs, c.state.remembered,
                                 c.input);
     }},
    {"current", [](ActionCall& c) { return auth::current_action(c.state.session); }},
    {"logout",
     [](ActionCall& c) {
       return auth::logout_action(c.state.session, c.state.site, c.state.credential_jobs,
                                  c.state.remembered);
     }},
    {"remembered",
     [](ActionCall& c) {
       return auth::remembered_action(c.state.credential_jobs, c.state.remembered);
     }},
    {"forget",
     [](ActionCall& c) { return auth::forget_action(c.state.credential_jobs, c.state.remembered); }},
    {"website",
     [](ActionCall& c) { return website_action(c.ports.opener, c.state.site.base_url, c.input); }},
    {"minimize", [](ActionCall& c) { return minimize_action(c.ports.window); }},
    {"close", [](ActionCall& c) { return close_action(c.ports.window); }},
    {"drag", [](ActionCall& c) { return drag_action(c.ports.window); }},
    {"layout", [](ActionCall& c) { return layout_action(c.ports.window, c.input); }},
    {"gameStatus", [](ActionCall& c) { return game_status_action(c.state); }},
    {"installGame", [](ActionCall& c) { return install_game_action(c.state); }},
    {"launchGame",
     [](ActionCall& c) {
       // Preferences are passed as a function read when the action asks for them. Both lambdas
       // capture the call by reference, which stays valid while this body runs.
       return launch_game_action(
           c.state.session, [&] { return current_preferences(c.state); }, c.state.game,
           c.state.sync, [&](std::string_view after_launch, const game::GameStatus& started) {
             return apply_after_launch(c.ports.window, after_launch, started);
           });
     }},
    {"getSettings", [](ActionCall& c) { return get_settings_action(c.state); }},
    {"saveSettings", [](ActionCall& c) { return save_settings_action(c.state, c.input); }},
    {"serverStatus", [](ActionCall& c) { return server_status_action(c.state); }},
    {"appVersion", [](ActionCall& c) { return app_version_action(c.state.updater.current_version); }},
    {"openInstance", [](ActionCall& c) { return open_instance_action(c.state, c.ports.opener); }},
    {"checkUpdates",
     [](ActionCall& c) {
       return updates::check_updates_action(c.state.pending_update, c.state.updater);
     }},
    {"installUpdate",
     [](ActionCall& c) {
       // The new copy already runs with the same arguments: this one ends at once, with no exit
       // handlers racing the window's thread.
       return updates::install_update_action(
           c.state.pending_update,
           updates::SelfRestart{updates::running_install_target(),
                                {c.state.release_single_instance_lock,
                                 c.state.reclaim_single_instance_lock, c.state.await_successor},
                                [](pid_t) { std::_Exit(0); }});
     }},
}};

// Built at compile time from the table, so the listed names always follow the routes in number and
// order.
constexpr auto NAMES = [] {
  std::array<std::string_view, ROUTES.size()> names{};
  for (std::size_t i = 0; i < ROUTES.size(); ++i) names[i] = ROUTES[i].name;
  return names;
}();

// The context mutex and the status lock are only ever held for short work; the window steps
// wait only for the window's thread, which never waits for a command.
constexpr std::array<std::string_view, 8> QUICK_ACTIONS{
    "gameStatus", "getSettings", "saveSettings", "appVersion",
    "minimize",   "close",       "drag",         "layout"};

}  // namespace

// A view of a static array, valid for the whole run.
std::span<const std::string_view> action_names() { return NAMES; }

// Any name not among the eight, including an unknown one, goes to the blocking lane.
bool answers_at_once(std::string_view action) {
  return std::find(QUICK_ACTIONS.begin(), QUICK_ACTIONS.end(), action) != QUICK_ACTIONS.end();
}

// Example: label "main" from the page's top frame with "gameStatus" reaches its body; any other
// label is refused the same way whatever the action.
Result<nlohmann::json> launcher_command(LauncherState& state, const CommandCaller& caller,
                                        CommandPorts ports, std::string_view action,
                                        const json::Value& input) {
  // Before the name is looked at: a call from elsewhere never learns whether its action exists.
  if (caller.window_label != MAIN_WINDOW_LABEL || !caller.from_page_top_frame) {
    return fail(std::string(UNTRUSTED_CALLER_MESSAGE));
  }
  for (const Route& route : ROUTES) {
    if (route.name == action) {
      ActionCall call{state, ports, input};
      // The body's JSON or its message is returned unchanged.
      return route.body(call);
    }
  }
  // Reached only by a trusted caller whose name matches no route.
  return fail(std::string(UNKNOWN_ACTION_MESSAGE));
}

}  // namespace velmoran::main
