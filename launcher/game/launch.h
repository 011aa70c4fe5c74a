// Starting the game: the build brought up to date, the Java command line, the log, the process,
// and a watcher that sets the final status when the game ends.
//
// launch_game runs in the calling command task and holds the operation lock (try-lock only)
// from its running check until the game has started; the status mutex is taken only inside
// SharedGameStatus. Each started game gets one detached watcher thread that blocks in waitpid
// for that pid and then touches only the shared status. The launcher never ends the game.
#pragma once

#include <string>
#include <string_view>

#include "common/preferences.h"
#include "common/result.h"
#include "game/game_context.h"
#include "game/game_status.h"
#include "game/sync.h"

namespace velmoran::game {

// What the game receives from the account side for this one start. The key text is the only
// secret: it reaches the game through that process's environment and nowhere else.
struct LaunchTicket {
  std::string player_name;
  std::string certificate;       // passed on as the site answered it, possibly empty
  std::string private_key_text;  // Base64 of the key's PKCS#8 document
};

inline constexpr std::string_view GAME_LOG = "launcher-logs/latest.log";
inline constexpr std::string_view JAVA_START_ERROR = "Не удалось запустить Java клиента.";
inline constexpr std::string_view GAME_CLOSED = "Игра закрыта. Можно запускать снова.";
inline constexpr std::string_view GAME_FAILED =
    "Игра завершилась с ошибкой. Журнал: launcher-logs/latest.log в папке сборки.";

// Answers the status right after the start, or the message of the first failure. Failures
// after the running check leave the status at ("error", message); the three refusals before it
// (player name, busy, already running) leave it untouched.
Result<GameStatus> launch_game(GameContext& game, const Preferences& preferences,
                               const LaunchTicket& ticket, const SyncSettings& settings);

}  // namespace velmoran::game
