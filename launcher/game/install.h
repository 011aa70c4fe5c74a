// Bringing the game build up to date: the entry point that the headless mode and the install
// and launch actions share. Runs in the calling task; the status is shared with the page.
#pragma once

#include <string>

#include "common/result.h"
#include "main/build_config.h"
#include "main/game_context.h"
#include "main/game_status.h"
#include "main/settings.h"

namespace velmoran {

struct InstallSettings {
  std::string manifest_url;    // the signed build manifest; its signature is at + ".sig"
  std::string updater_pubkey;  // Base64 minisign public key that signs the manifest
  std::string platform = "linux";

  static InstallSettings from(const BuildConfig& config);
};

// Takes the operation lock, synchronises the build and answers the final status; on failure
// the status is "error" with the same message.
Result<GameStatus> install_game(GameContext& game, const Preferences& preferences,
                                const InstallSettings& settings);

}  // namespace velmoran
