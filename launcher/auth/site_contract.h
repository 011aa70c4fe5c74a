// What the account side relies on from the community website: the paths it requests or opens,
// all on the one site base address (see common/site_addresses.h for the addresses other parts
// share). Constants only; any thread.
#pragma once

#include <array>
#include <string_view>

namespace velmoran::auth {

// Signed-in test and player name.
inline constexpr std::string_view HOME_PATH = "/";
// A sign-out link to one of these (exact path) in the page header means "signed in".
inline constexpr std::array<std::string_view, 2> LOGOUT_PATHS = {"/logout.php", "/logout"};
// The sign-in form: GET for its token, POST to sign in.
inline constexpr std::string_view LOGIN_PATH = "/login";
// The launcher API: GET for its token, POST a public key for the game certificate.
inline constexpr std::string_view LAUNCHER_API_PATH = "/api/launcher.php";
// The game server's status, passed to the page as it comes.
inline constexpr std::string_view SERVER_STATUS_PATH = "/api/status.php";
// Pages opened in the player's browser.
inline constexpr std::string_view REGISTER_PATH = "/register";
inline constexpr std::string_view FORGOT_PASSWORD_PATH = "/forgot-password";
inline constexpr std::string_view PLAYER_PATH = "/player";

}  // namespace velmoran::auth
