/*
 * Maps the page's window requests onto WindowControl calls and turns each refused call into its
 * message. The layout action first fits the chosen size to the current monitor.
 */
#include "main/window_actions.h"

#include "main/window_layout.h"

namespace velmoran::main {
namespace {

// A false result becomes a failure carrying the message. A true result becomes JSON null, the
// page's plain success answer.
Result<nlohmann::json> null_or(bool done, std::string_view message) {
  if (!done) return fail(std::string(message));
  return nlohmann::json(nullptr);
}

}  // namespace

Result<nlohmann::json> minimize_action(shell::WindowControl& window) {
  return null_or(window.minimize(), "Не удалось свернуть окно.");
}

Result<nlohmann::json> close_action(shell::WindowControl& window) {
  return null_or(window.close(), "Не удалось закрыть окно.");
}

Result<nlohmann::json> drag_action(shell::WindowControl& window) {
  return null_or(window.begin_drag(), "Не удалось переместить окно.");
}

Result<nlohmann::json> layout_action(shell::WindowControl& window, const json::Value& input) {
  // Input that is not a string and an unknown name both end in the unknown-mode failure.
  const auto layout =
      input.is<std::string>() ? layout_by_name(input.get<std::string>()) : std::nullopt;
  if (!layout) return fail("Неизвестный режим окна.");
  const auto monitor = window.current_monitor();
  // A failed query stops here. A query that succeeds but reports no monitor still goes on, and
  // clamp_to_monitor then keeps the layout's own sizes.
  if (!monitor.ok) return fail("Не удалось определить экран.");
  const LayoutSize fitted = clamp_to_monitor(*layout, monitor.monitor);
  // The || stops at the first refusal, so a size is never applied after its minimum was refused.
  if (!window.set_minimum_size(fitted.minimum_width, fitted.minimum_height) ||
      !window.set_size(fitted.width, fitted.height)) {
    return fail("Не удалось изменить окно.");
  }
  return null_or(window.center_on_monitor(fitted.width, fitted.height),
                 "Не удалось расположить окно.");
}

nlohmann::json apply_after_launch(shell::WindowControl& window, std::string_view after_launch,
                                  const game::GameStatus& launched) {
  if (after_launch == "minimize") {
    // The result is dropped: the launch has already succeeded, and its status is answered either
    // way.
    [[maybe_unused]] const bool done = window.minimize();
  } else if (after_launch == "close") {
    [[maybe_unused]] const bool done = window.close();
  }
  return game::game_status_to_value(launched);
}

}  // namespace velmoran::main
