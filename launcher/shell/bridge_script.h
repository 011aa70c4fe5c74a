// The script put into the page's top frame at document start: it defines window.invoke(command,
// args), which posts to the shell's one message handler with the per-process bridge token,
// resolves with the value of the JSON text that a success carries, and turns a rejection back
// into the plain native text (WebKit rejects with an Error object).
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmoran::shell {

inline constexpr std::string_view BRIDGE_HANDLER = "velmoran";

// 32 hexadecimal digits from the system's random source.
std::string new_bridge_token();

// `unsent_message` is what invoke rejects with, at once, when the arguments cannot travel as
// JSON (cyclic, or nested deeper than the native side's JSON reader reads), and when a success
// carries no JSON text: the text the native side answers for a call it could not finish.
std::string bridge_script(std::string_view token, std::string_view unsent_message);

}  // namespace velmoran::shell
