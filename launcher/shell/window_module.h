// Where the window's toolkit comes from: the window module (GtkShell and the function that
// starts it), whose bytes the program carries inside itself. Shell::start, called once per
// process, loads it from a sealed in-memory file; it stays loaded until the process ends.
// Nothing is read from beside the program, so a program and its window always come from the
// same build.
//
// Threads: Shell::start belongs to the main thread. The embedded bytes are read-only data.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmoran::shell {

class Shell;

using StartedShell = std::expected<std::unique_ptr<Shell>, std::string>;
using ShellStart = StartedShell (*)(int& argc, char**& argv, std::string_view application_id);

// The module's one exported symbol: a `const ShellStart` that points at its start function.
inline constexpr const char* WINDOW_MODULE_ENTRY = "velmoran_window_start";

}  // namespace velmoran::shell
