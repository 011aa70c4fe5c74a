// handle_invoke: the shell's calls of the page's one command, "launcher_command". The window's
// thread only reads the call and hands it to one of two fixed pools (CommandLanes):
// - quick (2 threads): the actions that answer from memory or with one short window step
//   (answers_at_once: gameStatus, settings, window steps, appVersion). Nothing on it waits for
//   the site or for another call, so the status poll of every second is answered at once
//   however many sign-ins or installs run; the second thread covers a settings save that
//   holds the context mutex while it writes the file.
// - blocking (8 threads): everything else, each of which may wait long: the session lock and
//   site requests, the credential-store jobs (their own ordered worker behind them), installs
//   and launches with the Java runtime unpacking, update checks and installs, the desktop's
//   opener. The page has at most a handful of these at once (one of each poll, an install, a
//   sign-in, an update check), so eight run them side by side; more queue in order. None of
//   them waits for a queued call, so the queue always drains.
// The queues are unbounded: a queued call costs one small closure, a running one a thread.
// A call whose action throws is answered "Команда прервана." and its thread serves the next.
//
// Threads: handle_invoke on the window's thread; the actions on the lanes' threads. Each
// lane's queue is guarded by its pool's own mutex.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/worker_pool.h"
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

enum class CommandLane { quick, blocking };

// The two pools the calls run on. Any thread may call run().
class CommandLanes {
 public:
  static constexpr std::size_t QUICK_THREADS = 2;
  static constexpr std::size_t BLOCKING_THREADS = 8;

  // Both pools with all their threads, or the system's error when a thread cannot be made.
  static std::expected<CommandLanes, std::error_code> start();

  // Runs `job` with `reply` on the lane's pool. Whatever the job throws ends only its own call,
  // which is answered DROPPED_REPLY_MESSAGE unless it was answered already.
  void run(CommandLane lane, shell::PageReply reply,
           std::move_only_function<void(shell::PageReply&)> job);

 private:
  CommandLanes(std::unique_ptr<WorkerPool> quick, std::unique_ptr<WorkerPool> blocking)
      : quick_(std::move(quick)), blocking_(std::move(blocking)) {}

  std::unique_ptr<WorkerPool> quick_;
  std::unique_ptr<WorkerPool> blocking_;
};

class CommandBridge {
 public:
  CommandBridge(LauncherState& state, shell::WindowControl& window, shell::Opener& opener,
                CommandLanes lanes)
      : state_(state), window_(window), opener_(opener), lanes_(std::move(lanes)) {}

  // Window's thread; never blocks. Another command name, or arguments without a text `action`,
  // are refused here and never reach the dispatcher.
  void handle_invoke(shell::PageCall call, shell::PageReply reply);

 private:
  LauncherState& state_;
  shell::WindowControl& window_;
  shell::Opener& opener_;
  CommandLanes lanes_;  // last: its destructor finishes the queued calls, which use the above
};

}  // namespace velmoran::main
