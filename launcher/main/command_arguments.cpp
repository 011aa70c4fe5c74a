/*
 * Reads one page call's JSON text into its action and input in one pass over the object's members;
 * a non-text action refuses the whole call, and an absent input leaves the default-constructed
 * value.
 */
#include "main/command_arguments.h"

namespace velmoran::main {

std::optional<CommandArguments> read_arguments(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is<json::Object>()) return std::nullopt;
  std::optional<std::string> action;
  json::Value input;
  for (auto& [key, value] : parsed->get<json::Object>()) {
    if (key == "action") {
      if (!value.is<std::string>()) return std::nullopt;
      action = value.get<std::string>();
    } else if (key == "input") {
      input = std::move(value);
    }
  }
  if (!action) return std::nullopt;
  return CommandArguments{std::move(*action), std::move(input)};
}

}  // namespace velmoran::main
