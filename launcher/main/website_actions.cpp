/*
 * Turns a page name into a site address, or the settings into the instance folder, and hands it to
 * the desktop opener. Each action answers null or one message.
 */
#include "main/website_actions.h"

#include <array>
#include <utility>

namespace velmoran::main {

Result<std::string> website_page_url(std::string_view base_url, std::string_view page) {
  // The lookup scans three fixed pairs. An empty or unknown name fails, and so does one that
  // differs only in case.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PAGES{{
      {"register", "/register"}, {"forgot", "/forgot-password"}, {"profile", "/player"}}};
  for (const auto& [name, path] : PAGES) {
    if (name == page) return std::string(base_url) + std::string(path);
  }
  return fail("Неизвестная страница.");
}

Result<nlohmann::json> website_action(shell::Opener& opener, std::string_view base_url,
                                      const json::Value& input) {
  // Input that is not a string becomes an empty name. That name matches no page, so it gets the
  // unknown-page message.
  const std::string page = input.is<std::string>() ? input.get<std::string>() : std::string();
  const auto address = website_page_url(base_url, page);
  if (!address) return fail(address.error());
  if (!opener.open_uri(*address)) return fail("Не удалось открыть браузер по умолчанию.");
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> open_instance_action(LauncherState& state, shell::Opener& opener) {
  std::string folder;
  {
    // Only the path is read under the lock. The opener runs after the lock is released, so the
    // handler's work does not hold the context mutex.
    std::lock_guard lock(state.context_mutex);
    folder = settings_view(state.context).instance_path;
  }
  if (!opener.open_path(folder)) return fail("Не удалось открыть папку сборки.");
  return nlohmann::json(nullptr);
}

}  // namespace velmoran::main
