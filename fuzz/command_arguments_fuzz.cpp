// The arguments of a page call of the launcher's command, {"action": ..., "input": ...}, as the
// bridge reads them from the page. What the reader accepts must be writable back to the page
// as JSON unchanged: the action and the input both reach replies and error messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/command_arguments.h"
#include "main/json_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  namespace main = velmoran::main;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto arguments = main::read_arguments(text);
  if (!arguments) return 0;
  const nlohmann::json call = {{"action", arguments->action},
                               {"input", main::reply_value(arguments->input)}};
  std::string written;
  try {
    written = call.dump();  // throws on text that is not UTF-8
  } catch (const nlohmann::json::exception&) {
    std::abort();
  }
  const auto again = main::read_arguments(written);
  if (!again || again->action != arguments->action ||
      main::reply_value(again->input) != call["input"]) {
    std::abort();
  }
  return 0;
}
