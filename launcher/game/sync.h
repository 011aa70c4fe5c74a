// Bringing the instance folder up to date with the signed build manifest: fetch and check,
// validation, selection for this platform and the switched-on mods, the file jobs, the managed
// mods, the Java runtime and the markers. The one road by which the build on disk changes.
//
// Runs on the calling thread (the main thread of the headless mode, or a worker). Only the
// status mutex is taken inside; the operation lock is the caller's (install_game takes it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "game/manifest.h"
#include "game/manifest_fetch.h"
#include "game/game_context.h"
#include "game/game_status.h"
#include "common/preferences.h"

namespace velmoran::game {

inline constexpr std::size_t DOWNLOAD_CONCURRENCY = 24;

struct SyncSettings {
  std::string manifest_url;   // the signed build manifest
  std::string signature_url;  // its detached signature
  std::string config_text;    // the configuration text, from which the updater key is read
  std::string platform{BUILD_PLATFORM};
  // For each whole request of the manifest and of its signature.
  std::chrono::milliseconds manifest_request_limit = MANIFEST_REQUEST_TIMEOUT;
};

// True when the file belongs on this machine: its platform is this one or "all", and its option
// is none or a mod switch that is on.
bool is_file_wanted(const PackFile& file, const Preferences& preferences,
                    std::string_view platform);

// The order in which the file jobs of a run start, as positions in `files`: the largest file
// first (the runtime archive above all), files of equal size in their given order.
std::vector<std::size_t> download_order(const std::vector<PackFile>& files);

// The next wanted file at or after `position`, which moves past it; none at the end.
std::optional<PackFile> next_wanted_file(const Manifest& manifest, std::size_t& position,
                                         const Preferences& preferences,
                                         std::string_view platform);

// One synchronisation run. The caller holds the operation lock and has made sure the game is
// not running. Nothing is rolled back on failure.
Result<Manifest> sync_build(GameContext& game, const Preferences& preferences,
                            const SyncSettings& settings);

// Takes the operation lock, refuses while the game runs, runs the synchronisation and answers
// the final status; a failed run leaves the status at "error" with its message.
Result<GameStatus> install_game(GameContext& game, const Preferences& preferences,
                                const SyncSettings& settings);

}  // namespace velmoran::game
