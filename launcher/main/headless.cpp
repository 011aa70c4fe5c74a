#include "main/headless.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "game/sync.h"
#include "game/game_context.h"
#include "main/settings.h"
#include "main/subsystem_settings.h"
#include "os/system.h"

namespace velmoran::main {
namespace {

std::string progress_line(const game::GameStatus& status) {
  return status.message + ": " + std::to_string(status.completed) + " / " +
         std::to_string(status.total);
}

// The lines after the first, every `interval` until the install ends. The first is written by
// the caller before the install starts, so that even an install that fails at once is preceded
// by the line with the starting status, and the install does not wait for this thread to be
// scheduled first (on two busy cores that wait alone could outlast a re-check).
// The thread holds only the status: were it to hold the whole game context, it could drop the
// last reference to the download client after the install, on this thread, while the process
// is already exiting.
void print_progress_loop(std::shared_ptr<const game::SharedGameStatus> status,
                         std::shared_ptr<std::atomic<bool>> progress_active,
                         std::chrono::milliseconds interval) {
  for (;;) {
    std::this_thread::sleep_for(interval);
    if (!progress_active->load()) return;
    os::write_line(STDOUT_FILENO, progress_line(status->snapshot()));
  }
}

int failure(std::string_view message) {
  os::write_line(STDERR_FILENO, message);
  return 1;
}

}  // namespace

int run_prepare_minigame(const BuildConfig& config) {
  const auto data_folder = os::user_data_folder();
  if (!data_folder) return failure("Нет папки настроек.");
  const auto settings_folder = *data_folder / "velmoran";
  // Before any other thread exists: libcurl's global set-up is not safe to race.
  if (!net::init_network()) return failure("Не удалось настроить загрузку сборки.");

  auto context = load_launcher_context(settings_folder, os::total_physical_memory());
  if (!context) return failure(context.error());
  const Preferences preferences = context->preferences;

  auto game_context = game::create_game_context(settings_folder, download_settings(config));
  if (!game_context) return failure(game_context.error());

  auto progress_active = std::make_shared<std::atomic<bool>>(true);
  os::write_line(STDOUT_FILENO, progress_line(game_context->status->snapshot()));
  std::thread(print_progress_loop, game_context->status, progress_active,
              config.progress_line_interval)
      .detach();

  auto installed = game::install_game(*game_context, preferences, sync_settings(config));
  progress_active->store(false);
  if (!installed) return failure(installed.error());
  return 0;
}

}  // namespace velmoran::main
