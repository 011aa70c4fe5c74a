// The values that the running program takes out of its configuration text (config/launcher.json,
// compiled in as BuildConfig::config_text) and the constants generated from it at build time.
// Pure functions over the text; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmoran/config_values.h"

namespace velmoran {

// The page's content security policy, as the configuration text states it. connect-src is
// 'none': the page reaches the native side through the web view's script message handler,
// which needs no connect source, while a loopback origin named there would let the page talk to
// whatever local server listens at it.
inline constexpr std::string_view CONTENT_SECURITY_POLICY = VELMORAN_CONTENT_SECURITY_POLICY;

// The updater section (plugins → updater) of the configuration text.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // addresses of the launcher's release manifest
  std::string pubkey;                  // Base64 of a minisign public key file
};

enum class ConfigKeyProblem {
  not_json,  // the text does not parse
  missing,   // plugins → updater → pubkey is absent or not a string
};

// The text of plugins → updater → pubkey, parsed afresh from `config_text`.
std::expected<std::string, ConfigKeyProblem> read_updater_pubkey(std::string_view config_text);

// The whole updater section; none when the text lacks it or holds it in another shape.
std::optional<UpdaterConfig> read_updater_config(std::string_view config_text);

}  // namespace velmoran
