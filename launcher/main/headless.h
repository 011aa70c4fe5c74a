// The headless prepare mode: installs or verifies the game build without a window, printing a
// progress line at once and then at the build's interval (two seconds in the release). Main
// thread; it starts one detached progress thread that only reads the shared status.
#pragma once

#include "main/build_config.h"

namespace velmoran::main {

// Answers the exit status: 0 when the build is prepared, 1 after printing the error on stderr.
int run_prepare_minigame(const BuildConfig& config);

}  // namespace velmoran::main
