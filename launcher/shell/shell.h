// The launcher's own small web-view shell over GTK 3 and WebKitGTK, behind an interface that
// names no GTK or WebKit type: one undecorated window with a label, the page served from the
// embedded asset table under velmoran://localhost, a navigation filter that the caller supplies,
// and one bridge function `invoke(command, args)` that the page's top frame receives.
//
// Threads: `start`, `open_window`, `present_window` and `run` belong to the main thread, which
// becomes the window's thread. `window()`, `watch_fd`, `stop_watching` and every PageReply may
// be used from any thread; their work is carried over to the window's thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/asset_table.h"
#include "shell/window_control.h"

namespace velmoran::shell {

// The page origin: scheme and host under which the embedded page is served.
inline constexpr std::string_view PAGE_SCHEME = "velmoran";
inline constexpr std::string_view PAGE_HOST = "localhost";

// One call of the page's invoke(command, args) from the top frame of the page origin.
struct PageCall {
  std::string window_label;
  bool from_page_top_frame = false;
  std::string command;
  std::string arguments_json;  // the args value as JSON text ("null" when none was given)
};

// Where an answer goes: the shell's WebKit reply, or a test's recorder.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // Called once, from any thread. `text` is JSON for a success, the message for a failure.
  virtual void send(bool success, std::string text) = 0;
};

// The answer to one call; the first of resolve_json and reject counts, from any thread. A
// reply that is dropped unanswered rejects the call with its fallback text, so the page's
// promise never hangs.
class PageReply {
 public:
  PageReply(std::unique_ptr<ReplySink> sink, std::string fallback);

  void resolve_json(std::string json_text);  // must be one valid JSON value
  void reject(std::string message);          // the page receives this text as it is

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct WindowOptions {
  std::string label = "main";
  std::string title;
  std::string start_path = "/index.html";
  int width = 420;
  int height = 600;
  int minimum_width = 420;
  int minimum_height = 600;
  std::string icon_key = "/assets/logo.png";  // asset used as the default window icon
};

struct PageOptions {
  const AssetTable* assets = nullptr;
  std::string content_security_policy;  // sent as a response header with every asset
  // Asked before every navigation of the window, main frame and subframes alike; a refused
  // address is not loaded. Called on the window's thread with the address as WebKit has it.
  std::function<bool(std::string_view address)> navigation_filter;
  // Called on the window's thread for every accepted call; must not block.
  std::function<void(PageCall, PageReply)> on_call;
  // Answered, without asking on_call, to a call from anywhere but the page's top frame.
  std::string untrusted_caller_message;
  // Answered when a call's reply was dropped without an answer.
  std::string dropped_reply_message;
};

class Shell {
 public:
  // Connects to the display. `application_id` becomes the program's name and window class
  // (WM_CLASS on X11, the app id on Wayland), so the desktop groups the window with the
  // desktop entry that names the same id. The error text is the window system's description.
  static std::expected<std::unique_ptr<Shell>, std::string> start(
      int& argc, char**& argv, std::string_view application_id);
  virtual ~Shell() = default;

  // Builds the window with its web view and starts loading the start page.
  virtual std::expected<void, std::string> open_window(const WindowOptions& window,
                                                        PageOptions page) = 0;
  // Lets WebKit's WebDriver drive the window (the test build only).
  virtual void allow_automation(std::string_view name, std::string_view version) = 0;
  virtual WindowControl& window() = 0;
  // Un-minimizes the window and gives it the keyboard focus. When a later start of the program
  // brought the desktop's startup id (X11) or activation token (Wayland), the window is raised
  // with it and the desktop's startup notice for that start is ended. Window's thread.
  virtual void present_window(std::string_view startup_id, std::string_view activation_token) = 0;
  // Calls `ready` on the window's thread whenever fd becomes readable (or hung up), until
  // `ready` answers false or the watch is stopped.
  using FdWatch = unsigned;
  virtual FdWatch watch_fd(int fd, std::function<bool()> ready) = 0;
  // Ends a watch that is still running; on return `ready` is not running and never runs again,
  // so the caller may close the descriptor.
  virtual void stop_watching(FdWatch watch) = 0;
  // Serves the window until it has closed.
  virtual void run() = 0;
};

}  // namespace velmoran::shell
