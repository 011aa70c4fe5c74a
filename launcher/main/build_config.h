// The compiled-in values of one build of the launcher (see cmake/BuildConfig.cmake).
// Immutable; any thread may read it.
#pragma once

#include <chrono>
#include <string_view>

#include "auth/site_session.h"
#include "common/identity.h"
#include "game/manifest_fetch.h"
#include "net/download_client.h"
#include "os/secret_store.h"
#include "shell/asset_table.h"

namespace velmoran::main {

struct BuildConfig {
  std::string_view site_base_url;      // https root of the community website, no trailing slash
  std::string_view trusted_roots_pem;  // the only root certificates the launcher trusts
  // config/launcher.json as built, byte for byte, with this build's site address and updater
  // key filled in. The build signature check reads the key out of this text on every run.
  std::string_view config_text;
  // Pauses before attempts 2 to 5 of a build download. Only the test build shortens them.
  net::RetryPauses download_retry_pauses = net::DOWNLOAD_RETRY_PAUSES;
  // How long one site request, a build download's wait for data, one request of the build
  // manifest and one keyring call may take. Only the test build shortens them, so that its
  // tests reach each limit without waiting out the release's.
  std::chrono::milliseconds site_request_limit = auth::SITE_TIMEOUT;
  std::chrono::milliseconds download_stall_limit = net::DOWNLOAD_READ_TIMEOUT;
  std::chrono::milliseconds manifest_request_limit = game::MANIFEST_REQUEST_TIMEOUT;
  std::chrono::milliseconds keyring_deadline = os::SECRET_STORE_DEADLINE;
  // The page served in the window.
  const shell::AssetTable* page_assets = nullptr;
  // How long a second windowed start waits for the running copy to take its hand-over before it
  // reports a start failure. Only the test build shortens it.
  std::chrono::milliseconds hand_over_limit = std::chrono::seconds(10);
  // How often the prepare mode prints its progress line. Only the test build shortens it, so
  // that its tests see a line of each phase without keeping a run going for seconds.
  std::chrono::milliseconds progress_line_interval = std::chrono::seconds(2);
  // Lets WebKit's WebDriver drive the window when started with --automation. Only the test
  // build sets it; the release never answers an automation request.
  bool allow_automation = false;
  // The semantic version this program says it is: its --version line, the update check, the
  // page's appVersion and the user agents. Only a test build of a following release differs.
  std::string_view version = PRODUCT_VERSION;
};

// Defined by the generated configuration library that the executable links.
const BuildConfig& build_config();

}  // namespace velmoran::main
