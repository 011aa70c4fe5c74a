/*
 * Builds each subsystem's settings from the values compiled into BuildConfig and copies each text
 * into a std::string that the settings own. The download client and the updater both send the one
 * User-Agent built here.
 */
#include "main/subsystem_settings.h"

#include "common/app_config.h"
#include "common/site_addresses.h"

namespace velmoran::main {
namespace {

// A version of 1.2 gives "Velmoran-Launcher/1.2". download_settings and updater_settings both use
// this result.
std::string user_agent(const BuildConfig& config) {
  return "Velmoran-Launcher/" + std::string(config.version);
}

}  // namespace

net::DownloadSettings download_settings(const BuildConfig& config) {
  net::DownloadSettings settings;
  settings.user_agent = user_agent(config);
  settings.trusted_roots_pem = std::string(config.trusted_roots_pem);
  settings.retry_pauses = config.download_retry_pauses;
  // The stall limit becomes the wait allowed for each piece of data, not a limit on the whole
  // transfer. The connect timeout and the redirect limit are not set here, so they keep the
  // DownloadSettings defaults.
  settings.read_timeout = config.download_stall_limit;
  return settings;
}

game::SyncSettings sync_settings(const BuildConfig& config) {
  game::SyncSettings settings;
  settings.manifest_url = build_manifest_url(config.site_base_url);
  settings.signature_url = build_signature_url(config.site_base_url);
  settings.config_text = std::string(config.config_text);
  settings.manifest_request_limit = config.manifest_request_limit;
  return settings;
}

updates::UpdaterSettings updater_settings(const BuildConfig& config) {
  updates::UpdaterSettings settings;
  // Only the first listed endpoint is used and any others are ignored. With no updater section,
  // the endpoint and the key keep their defaults.
  if (const auto updater = read_updater_config(config.config_text)) {
    if (!updater->endpoints.empty()) settings.endpoint = updater->endpoints.front();
    settings.pubkey_base64 = updater->pubkey;
  }
  settings.current_version = std::string(config.version);
  settings.trusted_roots_pem = std::string(config.trusted_roots_pem);
  settings.user_agent = user_agent(config);
  return settings;
}

auth::SiteSettings site_settings(const BuildConfig& config) {
  return auth::SiteSettings{std::string(config.site_base_url), std::string(config.trusted_roots_pem),
                            config.site_request_limit};
}

os::SecretStoreSettings secret_store_settings(const BuildConfig& config) {
  return os::SecretStoreSettings{config.keyring_deadline};
}

}  // namespace velmoran::main
