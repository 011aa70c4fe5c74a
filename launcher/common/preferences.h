// The player's choices for the game client: plain values that the settings file stores, the
// build synchronisation reads (which optional mods it selects) and a launch copies. Kept here
// because the settings, the game and the account's launch half all hold them.
#pragma once

#include <cstdint>
#include <string>

namespace velmoran {

struct Mods {
  bool minimap = true;
  bool fps = true;
  bool effects = false;
};

struct Preferences {
  uint64_t ram_gb = 4;                   // whole GiB
  std::string after_launch = "minimize"; // "minimize", "keep" or "close"
  Mods mods;
};

}  // namespace velmoran
