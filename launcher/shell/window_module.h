// Where the window's toolkit comes from: the module velmoran-window.so, which holds GtkShell
// and exports the function that starts it. Shell::start opens the module the first time; it
// stays loaded until the process ends.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmoran::shell {

class Shell;

using StartedShell = std::expected<std::unique_ptr<Shell>, std::string>;
using ShellStart = StartedShell (*)(int& argc, char**& argv, std::string_view application_id);

inline constexpr std::string_view WINDOW_MODULE_NAME = "velmoran-window.so";
// The module's one exported symbol: a `const ShellStart` that points at its start function.
inline constexpr const char* WINDOW_MODULE_ENTRY = "velmoran_window_start";

}  // namespace velmoran::shell
