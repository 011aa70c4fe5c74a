// The account half of a game launch: the site confirms that the player is signed in, the
// launcher makes a fresh sign-in key for this one launch, and the site's launcher API certifies
// its public half. The game receives the certificate and the private key; nothing of it is kept
// once the launch has them, nothing is logged or written anywhere.
//
// Threads: a command's worker thread (it waits for the network and for the session lock). The
// session lock is held twice, first for the signed-in check and then for the whole exchange with
// the launcher API; the preferences are copied and the key is made between the two holds, so
// other site conversations may run in that gap.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "auth/login_key.h"
#include "auth/site_session_lock.h"
#include "common/result.h"
#include "common/preferences.h"

namespace velmoran::auth {

struct GameTicket {
  std::string player_name;  // as the first signed-in check read it
  std::string certificate;  // the site's text, passed on unread (it may be empty)
  LoginKey key;
};

// What the launch receives from the account half.
struct AccountLaunch {
  GameTicket ticket;
  Preferences preferences;  // the copy taken for this launch
};

// `copy_preferences` answers a copy of the current preferences; it is called with no site
// lock held, and takes (and releases) the lock that guards them itself.
Result<AccountLaunch> obtain_game_ticket(SiteSessionLock& session,
                                         const std::function<Preferences()>& copy_preferences);

// The second hold alone: re-reads the front page, fetches the launcher API's token, confirms
// that the session is still signed in and posts `public_key_text` (the Base64 of the 32-byte
// public key) for the certificate, which it answers.
Result<std::string> request_game_certificate(SiteSessionLock& session,
                                             std::string_view public_key_text);

}  // namespace velmoran::auth
