// The windowed mode: the display, the single-instance hand-over, set-up, and the window's loop
// until the window closes. Main thread only.
#pragma once

#include <span>

#include "main/build_config.h"

namespace velmoran::main {

inline constexpr std::string_view START_FAILURE_PREFIX = "Не удалось запустить Velmoran Launcher: ";

// Answers the exit status: 0 after the window has closed or after handing over to a running
// copy; non-zero after a start failure, whose report is on stderr.
int run_windowed(std::span<const char* const> arguments, const BuildConfig& config);

}  // namespace velmoran::main
