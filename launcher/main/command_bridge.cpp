#include "main/command_bridge.h"

#include <system_error>
#include <thread>

#include "main/command_arguments.h"

namespace velmoran::main {
void invoke_launcher_command(LauncherState& state, CommandPorts ports, const shell::PageCall& call,
                             shell::PageReply& reply) {
  const auto arguments = read_arguments(call.arguments_json);
  if (!arguments) {
    reply.reject(std::string(BAD_ARGUMENTS_MESSAGE));
    return;
  }
  const CommandCaller caller{call.window_label, call.from_page_top_frame};
  const auto answer =
      launcher_command(state, caller, ports, arguments->action, arguments->input);
  if (!answer) {
    reply.reject(answer.error());
    return;
  }
  try {
    reply.resolve_json(answer->dump());
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 (a settings path, say) cannot travel as JSON.
    reply.reject(std::string(UNWRITABLE_REPLY_MESSAGE));
  }
}

void CommandBridge::handle_invoke(shell::PageCall call, shell::PageReply reply) {
  if (call.command != COMMAND_NAME) {
    reply.reject(std::string(UNKNOWN_COMMAND_MESSAGE));
    return;
  }
  try {
    std::thread([this, call = std::move(call), reply = std::move(reply)]() mutable {
      invoke_launcher_command(state_, CommandPorts{window_, opener_}, call, reply);
    }).detach();
  } catch (const std::system_error&) {
    // The reply went into the thread object that could not start; its state answers the page
    // with the dropped-reply text when it goes away.
  }
}

}  // namespace velmoran::main
