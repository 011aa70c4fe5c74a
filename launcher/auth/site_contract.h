// What the launcher relies on from the community website: the paths it requests or opens, all on
// one site base address (BuildConfig::site_base_url, scheme and host without a trailing "/").
// The base is passed in, so tests can put the whole site on loopback.
// Constants and pure functions; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velmoran::site {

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
// The signed build manifest; its detached signature lies at the same address plus ".sig".
inline constexpr std::string_view BUILD_MANIFEST_PATH = "/downloads/minigame/manifest.json";
inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";
// The launcher's own release manifest, read by the updater.
inline constexpr std::string_view UPDATE_MANIFEST_PATH = "/downloads/launcher/latest.json";

// The absolute address of `path` (which starts with "/") on the site.
std::string site_url(std::string_view site_base_url, std::string_view path);

std::string build_manifest_url(std::string_view site_base_url);
std::string build_signature_url(std::string_view site_base_url);
std::string update_manifest_url(std::string_view site_base_url);

}  // namespace velmoran::site
