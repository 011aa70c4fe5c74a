/*
 * Sets up the game side once: it creates the instance folder, starts the status at ready or
 * missing from the installed marker, and builds the download client. Any failure returns a player
 * message and no context.
 */
#include "game/game_context.h"

#include <system_error>

#include "common/io_error.h"

namespace velmoran::game {

std::filesystem::path instance_folder_in(const std::filesystem::path& settings_folder) {
  return settings_folder / "instances/minigame";
}

Result<GameContext> create_game_context(const std::filesystem::path& settings_folder,
                                        const net::DownloadSettings& download_settings) {
  GameContext game;
  game.instance_folder = instance_folder_in(settings_folder);
  std::error_code error;
  // The error_code form reports failure without throwing. A folder that already exists is not an
  // error.
  std::filesystem::create_directories(game.instance_folder, error);
  if (error) return fail(io_error_message(BUILD_FILES_ERROR, error));

  // A folder of the marker's name, or any error while asking, counts as absent.
  const bool installed =
      std::filesystem::is_regular_file(game.instance_folder / INSTALLED_MARKER, error);
  GameStatus initial;
  if (installed && !error) {
    initial.phase = GamePhase::ready;
    initial.message = "Сборка готова к запуску.";
  } else {
    initial.phase = GamePhase::missing;
    initial.message = "Установи клиент мини-игр.";
  }
  // Status and lock live behind shared pointers, so every copy of the context sees the same ones.
  game.status = std::make_shared<SharedGameStatus>(std::move(initial));
  game.operation_lock = std::make_shared<OperationLock>();

  auto client = net::DownloadClient::create(download_settings);
  // The client's own error is dropped in favour of one fixed message.
  if (!client) return fail("Не удалось настроить загрузку сборки.");
  game.download_client = std::move(*client);
  return game;
}

}  // namespace velmoran::game
