#include "game/install.h"

namespace velmoran {

InstallSettings InstallSettings::from(const BuildConfig& config) {
  InstallSettings settings;
  settings.manifest_url = std::string(config.site_base_url) + "/downloads/minigame/manifest.json";
  settings.updater_pubkey = std::string(config.updater_pubkey);
  return settings;
}

Result<GameStatus> install_game(GameContext&, const Preferences&, const InstallSettings&) {
  // The synchronisation arrives in a later step; until then the mode stops here.
  return fail("Установка сборки пока недоступна.");
}

}  // namespace velmoran
