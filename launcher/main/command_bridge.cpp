#include "main/command_bridge.h"

#include <utility>

#include "main/command_arguments.h"

namespace velmoran::main {
namespace {

// The dispatcher's answer, as JSON text or the plain message.
void answer_call(LauncherState& state, CommandPorts ports, const CommandCaller& caller,
                 const CommandArguments& arguments, shell::PageReply& reply) {
  const auto answer = launcher_command(state, caller, ports, arguments.action, arguments.input);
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

}  // namespace

std::expected<CommandLanes, std::error_code> CommandLanes::start() {
  auto quick = WorkerPool::start(QUICK_THREADS, "velmoran-quick");
  if (!quick) return std::unexpected(quick.error());
  auto blocking = WorkerPool::start(BLOCKING_THREADS, "velmoran-calls");
  if (!blocking) return std::unexpected(blocking.error());
  return CommandLanes(std::move(*quick), std::move(*blocking));
}

void CommandLanes::run(CommandLane lane, shell::PageReply reply,
                       std::move_only_function<void(shell::PageReply&)> job) {
  WorkerPool& pool = lane == CommandLane::quick ? *quick_ : *blocking_;
  pool.submit([reply = std::move(reply), job = std::move(job)]() mutable {
    try {
      job(reply);
    } catch (...) {
      // A fault in one action must not end the launcher; the locks it held are released by
      // now, and the page gets an answer instead of a promise that never settles.
      reply.reject(std::string(DROPPED_REPLY_MESSAGE));
    }
  });
}

void CommandBridge::handle_invoke(shell::PageCall call, shell::PageReply reply) {
  if (call.command != COMMAND_NAME) {
    reply.reject(std::string(UNKNOWN_COMMAND_MESSAGE));
    return;
  }
  // Read here, on the window's thread, to choose the lane: the text is the one WebKit has just
  // written on this thread, so reading it costs no more.
  auto arguments = read_arguments(call.arguments_json);
  if (!arguments) {
    reply.reject(std::string(BAD_ARGUMENTS_MESSAGE));
    return;
  }
  const CommandLane lane =
      answers_at_once(arguments->action) ? CommandLane::quick : CommandLane::blocking;
  lanes_.run(lane, std::move(reply),
             [this, call = std::move(call), arguments = std::move(*arguments)](
                 shell::PageReply& answer) {
               const CommandCaller caller{call.window_label, call.from_page_top_frame};
               answer_call(state_, CommandPorts{window_, opener_}, caller, arguments, answer);
             });
}

}  // namespace velmoran::main
