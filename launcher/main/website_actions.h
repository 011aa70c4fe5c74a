// Website pages and the instance folder, handed to the desktop's default handlers.
// Threads: command workers. openInstance holds the context mutex only to build the path.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/result.h"
#include "main/launcher_state.h"
#include "shell/window_control.h"

namespace velmoran::main {

// The site's base address (scheme and host, no trailing slash) joined with the page's path:
// "register", "forgot" or "profile", exactly.
Result<std::string> website_page_url(std::string_view base_url, std::string_view page);

Result<nlohmann::json> website_action(shell::Opener& opener, std::string_view base_url,
                                      const json::Value& input);

Result<nlohmann::json> open_instance_action(LauncherState& state, shell::Opener& opener);

}  // namespace velmoran::main
