// The arguments of one page call of the launcher's command: the JSON text
// {"action": text, "input": any}, read by the strict reader. Other members are ignored; of a
// repeated member the last one counts. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_reader.h"

namespace velmoran::main {

struct CommandArguments {
  std::string action;
  json::Value input;  // null when absent
};

// None when the text is not one JSON object or its action is missing or not text.
std::optional<CommandArguments> read_arguments(std::string_view text);

}  // namespace velmoran::main
