// The script put into the page's top frame at document start: it defines window.invoke(command,
// args), which posts to the shell's one message handler with the per-process bridge token and
// turns a rejection back into the plain native text (WebKit rejects with an Error object).
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmoran::shell {

inline constexpr std::string_view BRIDGE_HANDLER = "velmoran";

// 32 hexadecimal digits from the system's random source.
std::string new_bridge_token();

std::string bridge_script(std::string_view token);

}  // namespace velmoran::shell
