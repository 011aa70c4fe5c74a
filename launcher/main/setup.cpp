/*
 * Builds the windowed launcher one step at a time, returning the first failure before the window
 * opens. The steps are the settings folder, network set-up, settings, game context, site session,
 * the credential worker and command lanes. These parts are moved into a single LauncherState. The
 * bridge is built over that state and the window, and the window gets a content security policy
 * with the page's script hashes, the navigation filter and a call handler that forwards each page
 * call to the bridge.
 */
#include "main/setup.h"

#include <nlohmann/json.hpp>

#include "auth/site_session.h"
#include "common/io_error.h"
#include "main/subsystem_settings.h"
#include "common/identity.h"
#include "main/page_origin.h"
#include "os/secret_store.h"
#include "os/system.h"
#include "shell/opener.h"

namespace velmoran::main {
namespace {

// The context of the system's error when the threads that serve the page's commands, or the
// credential store's worker, cannot be made.
constexpr std::string_view WORKER_THREADS_ERROR = "Не удалось запустить рабочие потоки лаунчера";

}  // namespace

std::string configured_security_policy(std::string_view config_text) {
  // Parsed with exceptions off: malformed text yields a discarded value, and the function returns
  // an empty policy. A missing or non-string "/app/security/csp" also yields an empty policy.
  const auto config = nlohmann::json::parse(config_text, nullptr, false);
  const auto pointer = nlohmann::json::json_pointer("/app/security/csp");
  if (config.is_discarded() || !config.contains(pointer) || !config[pointer].is_string()) return {};
  return config[pointer].get<std::string>();
}

std::string page_security_policy(std::string_view configured,
                                 std::span<const std::string_view> script_hashes) {
  std::string policy(configured);
  const std::string directive = "script-src 'self'";
  const auto at = policy.find(directive);
  if (at == std::string::npos) return policy;
  std::string sources;
  for (const auto hash : script_hashes) sources += " " + std::string(hash);
  policy.insert(at + directive.size(), sources);
  return policy;
}

Result<WindowedLauncher> setup_app(shell::Shell& shell, const BuildConfig& config) {
  const auto data_folder = os::user_data_folder();
  if (!data_folder) return fail("Не найдена папка настроек.");
  // All launcher files live in a "velmoran" folder under the user's data folder.
  const auto settings_folder = *data_folder / "velmoran";
  // Before any command thread exists: libcurl's global set-up is not safe to race.
  if (!net::init_network()) return fail("Не удалось настроить загрузку сборки.");

  // Loading creates the launcher's folders, so the game context below finds them in place.
  auto context = load_launcher_context(settings_folder, os::total_physical_memory());
  if (!context) return fail(context.error());
  auto game = game::create_game_context(settings_folder, download_settings(config));
  if (!game) return fail(game.error());
  const auto site = site_settings(config);
  auto session = auth::create_site_session(site);
  if (!session) return fail(session.error());

  // Both kinds of worker threads start only after every part that can fail without them has
  // succeeded. Their errors carry the shared thread-start context.
  auto credential_jobs = auth::CredentialJobs::start();
  if (!credential_jobs) {
    return fail(io_error_message(WORKER_THREADS_ERROR, credential_jobs.error()));
  }
  auto lanes = CommandLanes::start();
  if (!lanes) return fail(io_error_message(WORKER_THREADS_ERROR, lanes.error()));

  WindowedLauncher launcher;
  launcher.state = std::make_unique<LauncherState>(
      settings_folder, std::move(*game), std::move(*context), std::move(*session), site,
      std::move(*credential_jobs),
      credentials::RememberedCredentials(
          os::secret_service_entry_opener(secret_store_settings(config)), settings_folder),
      sync_settings(config));
  // Set before the window opens, which meets the state's rule that it is set before the first
  // command.
  launcher.state->updater = updater_settings(config);
  launcher.opener = std::make_unique<shell::GioOpener>();
  // The bridge holds references into the state, the window and the opener. These objects sit
  // behind unique_ptr, so their addresses stay fixed while the launcher value is moved.
  launcher.bridge = std::make_unique<CommandBridge>(*launcher.state, shell.window(),
                                                    *launcher.opener, std::move(*lanes));

  shell::WindowOptions window;
  window.label = std::string(MAIN_WINDOW_LABEL);
  window.title = std::string(PRODUCT_NAME);
  shell::PageOptions page;
  page.assets = config.page_assets;
  // With no page assets, no hashes are added.
  const auto script_hashes = config.page_assets != nullptr
                                 ? config.page_assets->script_hashes
                                 : std::span<const std::string_view>();
  page.content_security_policy =
      page_security_policy(configured_security_policy(config.config_text), script_hashes);
  page.navigation_filter = navigation_filter;
  // The handler keeps a raw pointer to the bridge; this relies on the launcher, which owns the
  // bridge, living until the process ends.
  page.on_call = [bridge = launcher.bridge.get()](shell::PageCall call, shell::PageReply reply) {
    bridge->handle_invoke(std::move(call), std::move(reply));
  };
  page.untrusted_caller_message = std::string(UNTRUSTED_CALLER_MESSAGE);
  page.dropped_reply_message = std::string(DROPPED_REPLY_MESSAGE);
  if (auto opened = shell.open_window(window, std::move(page)); !opened) {
    // On failure the partly built launcher is destroyed on return.
    return fail(opened.error());
  }
  return launcher;
}

}  // namespace velmoran::main
