// The windowed launcher's set-up step: the settings folder, the settings, the game context, the
// website session, the one LauncherState, and the window `main` with the page.
// Main thread only, before the window's loop runs and so before any command.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "main/build_config.h"
#include "main/command_bridge.h"
#include "main/launcher_state.h"
#include "shell/shell.h"

namespace velmoran::main {

// What set-up leaves running: the state, the bridge that serves the page's calls, and the
// default handlers the actions use. Lives until the process ends.
struct WindowedLauncher {
  std::unique_ptr<LauncherState> state;
  std::unique_ptr<shell::Opener> opener;
  std::unique_ptr<CommandBridge> bridge;
};

// The configured content security policy with the page's script hashes added to script-src.
std::string page_security_policy(std::string_view configured,
                                 std::span<const std::string_view> script_hashes);

// The policy text of the configuration ("app" -> "security" -> "csp"); empty when missing.
std::string configured_security_policy(std::string_view config_text);

Result<WindowedLauncher> setup_app(shell::Shell& shell, const BuildConfig& config);

}  // namespace velmoran::main
