// What a launcher program on disk says it is: its --version line, learned by running it once.
// Both a new release before it is switched in and the player's own copy at every start are
// asked this way, so a file that is not a launcher of this machine never takes the program's
// place. Any thread; blocks while the program runs; no shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updates/semantic_version.h"

namespace velmoran::updates {

using namespace std::chrono_literals;

// How long a program may take to say its version.
inline constexpr auto VERSION_PROBE_LIMIT = 10s;

// The line `PRODUCT_NAME version` that --version prints, without its line feed.
std::string version_line(std::string_view version);

// The program's whole output for --version (standard input empty, this process's environment,
// the output capped), when it ended with status 0 within `limit`; none otherwise.
std::optional<std::string> probe_version_output(const std::filesystem::path& program,
                                                std::chrono::milliseconds limit);

// The version that an output of --version names: exactly one line "PRODUCT_NAME <semver>\n".
std::optional<SemanticVersion> version_of_output(std::string_view output);

}  // namespace velmoran::updates
