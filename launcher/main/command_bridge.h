// handle_invoke: the shell's calls of the page's one command, "launcher_command", each run on a
// thread of its own so that calls overlap freely (status polls answer at once while an install
// or a sign-in waits) and the window's thread only hands the call over.
//
// Threads: handle_invoke on the window's thread; the rest on the call's own thread.
#pragma once

#include <string>
#include <string_view>

#include "main/dispatcher.h"
#include "main/launcher_state.h"
#include "shell/shell.h"

namespace velmoran::main {

inline constexpr std::string_view COMMAND_NAME = "launcher_command";

// The bridge's own refusals, before the dispatcher runs.
inline constexpr std::string_view UNKNOWN_COMMAND_MESSAGE = "Команда не найдена.";
inline constexpr std::string_view BAD_ARGUMENTS_MESSAGE =
    "Неверный вызов команды: нужно текстовое поле action.";
inline constexpr std::string_view UNWRITABLE_REPLY_MESSAGE = "Не удалось передать ответ странице.";
inline constexpr std::string_view DROPPED_REPLY_MESSAGE = "Команда прервана.";

// Runs one call to its end on the calling thread: reads {action, input} from the arguments,
// runs launcher_command and answers through `reply`.
void invoke_launcher_command(LauncherState& state, CommandPorts ports, const shell::PageCall& call,
                             shell::PageReply& reply);

class CommandBridge {
 public:
  CommandBridge(LauncherState& state, shell::WindowControl& window, shell::Opener& opener)
      : state_(state), window_(window), opener_(opener) {}

  // Window's thread; never blocks. Another command name is refused here and never reaches the
  // dispatcher.
  void handle_invoke(shell::PageCall call, shell::PageReply reply);

 private:
  LauncherState& state_;
  shell::WindowControl& window_;
  shell::Opener& opener_;
};

}  // namespace velmoran::main
