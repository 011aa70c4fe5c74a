/*
 * Runs the launch action in three steps: it obtains a game ticket together with a copy of the
 * account's preferences, moves the ticket into a wrapper that wipes its key text on scope exit,
 * starts the game with it, and hands the after-launch choice and the started status to the window
 * step.
 */
#include "main/launch_action.h"

#include <string.h>

#include "auth/game_certificate.h"
#include "game/launch.h"

namespace velmoran::main {
namespace {

// The ticket's copy of the key text is wiped as soon as the start is over, whatever its end.
struct WipedTicket {
  game::LaunchTicket ticket;
  // The destructor runs on every exit path, including the early return after a failed start.
  // explicit_bzero is used because a compiler may not drop it as a dead store.
  ~WipedTicket() { explicit_bzero(ticket.private_key_text.data(), ticket.private_key_text.size()); }
};

}  // namespace

Result<nlohmann::json> launch_game_action(auth::SiteSessionLock& session,
                                          const std::function<Preferences()>& copy_preferences,
                                          game::GameContext& game,
                                          const game::SyncSettings& sync,
                                          const AfterLaunchStep& after_launch) {
  auto account = auth::obtain_game_ticket(session, copy_preferences);
  if (!account) return fail(account.error());
  // The name and certificate are moved out of the account; the key text is taken from the
  // account's key.
  WipedTicket wiped{{std::move(account->ticket.player_name),
                     std::move(account->ticket.certificate),
                     account->ticket.key.private_key_text()}};
  const auto started = game::launch_game(game, account->preferences, wiped.ticket, sync);
  // Returning here still wipes the key text, because `wiped` leaves scope.
  if (!started) return fail(started.error());
  return after_launch(account->preferences.after_launch, *started);
}

}  // namespace velmoran::main
