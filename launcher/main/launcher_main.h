// Process entry: picks the mode from the command line and runs it. Main thread only.
#pragma once

#include <span>

#include "main/build_config.h"

namespace velmoran::main {

enum class LaunchMode { version, prepare_minigame, windowed };

// Whole arguments, byte for byte, the program path included; --version wins wherever it stands.
LaunchMode select_mode(std::span<const char* const> arguments);

// Runs the chosen mode and answers the process's exit status.
int launcher_main(int argc, const char* const* argv, const BuildConfig& config);

}  // namespace velmoran::main
