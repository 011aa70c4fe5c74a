// The check of the build manifest's detached signature against the updater key, the same key
// that signs the launcher's own updates. Synchronous and lock-free; any thread or task.
#pragma once

#include <string_view>

#include "common/result.h"

namespace velmoran::game {

// `manifest` and `signature` are the two bodies exactly as downloaded: the signature is Base64
// text of a minisign signature file (blanks around it allowed). The key is taken out of
// `config_text` (BuildConfig::config_text) on every call, so the build and the updater can
// never disagree about it. Answers success or the finished message for the player.
Status verify_build_signature(std::string_view manifest, std::string_view signature,
                              std::string_view config_text);

}  // namespace velmoran::game
