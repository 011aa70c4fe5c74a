// Fetching the build manifest and its detached signature into memory, before anything in them
// is trusted. Runs on the calling thread (the synchronisation's), which drives the transfer
// loop until the document is read; the pauses between attempts are timers of that loop.
// It never touches the game status.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "game/manifest.h"
#include "game/game_context.h"

namespace velmoran::game {

// The manifest's own cap is MAX_MANIFEST_BYTES (game/manifest.h).
inline constexpr std::size_t MAX_SIGNATURE_BYTES = 8'192;
// For one whole request: connecting, the answer's head and the whole body.
inline constexpr std::chrono::seconds MANIFEST_REQUEST_TIMEOUT{60};

// The body at `url` (an https address that check_build_url admits), of at most `max_bytes`
// bytes, exactly as it came; or the finished message. Every attempt asks for the whole document
// again, each within `request_limit`; network failures, 429 and 5xx are retried with the
// client's pauses.
Result<std::string> fetch_build_bytes(
    const GameContext& game, std::string_view url, std::size_t max_bytes,
    std::chrono::milliseconds request_limit = MANIFEST_REQUEST_TIMEOUT);

}  // namespace velmoran::game
