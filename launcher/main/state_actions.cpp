/*
 * The page's state actions. Each one takes only the lock of the part it touches: context_mutex for
 * settings, the session hold for the status server, and none at this level for the game status
 * snapshot. Each answers JSON for the page.
 */
#include "main/state_actions.h"

#include "common/identity.h"
#include "main/json_reply.h"

namespace velmoran::main {

// Returns a copy so the caller can use the preferences after the lock is released.
Preferences current_preferences(LauncherState& state) {
  std::lock_guard lock(state.context_mutex);
  return state.context.preferences;
}

Result<nlohmann::json> get_settings_action(LauncherState& state) {
  std::lock_guard lock(state.context_mutex);
  return settings_view_to_value(settings_view(state.context));
}

Result<nlohmann::json> save_settings_action(LauncherState& state, const json::Value& input) {
  // Read before any lock: a malformed input never holds up the other settings actions.
  const auto preferences = preferences_from_value(input);
  if (!preferences) return fail("Неверные настройки.");
  std::lock_guard lock(state.context_mutex);
  const auto view = save_settings(state.context, *preferences);
  if (!view) return fail(view.error());
  return settings_view_to_value(*view);
}

Result<nlohmann::json> game_status_action(LauncherState& state) {
  // No context lock is taken here; the status object provides its own snapshot.
  return game::game_status_to_value(state.game.status->snapshot());
}

Result<nlohmann::json> install_game_action(LauncherState& state) {
  // The preferences are copied and the lock is released before the install, so a long install does
  // not block the settings actions.
  const Preferences preferences = current_preferences(state);
  const auto installed = game::install_game(state.game, preferences, state.sync);
  if (!installed) return fail(installed.error());
  return game::game_status_to_value(*installed);
}

Result<nlohmann::json> server_status_action(LauncherState& state) {
  // The session's conversation lock is held for the whole request.
  const auto hold = state.session.hold();
  const auto body = auth::site_request(hold.session(), SERVER_STATUS_PATH);
  if (!body) return fail(body.error());
  // The strict reader caps nesting and refuses NUL bytes and trailing text.
  const auto parsed = json::parse(*body);
  if (!parsed) return fail("Неверный ответ сервера статуса.");
  // Objects come back with sorted keys, and for a repeated key the last value is kept.
  return reply_value(*parsed);
}

Result<nlohmann::json> app_version_action(std::string_view version) {
  // The version is answered as a JSON string.
  return nlohmann::json(std::string(version));
}

}  // namespace velmoran::main
