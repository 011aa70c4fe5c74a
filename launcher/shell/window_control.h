// What the launcher's window actions may ask of the window, and how addresses and folders are
// handed to the desktop's default handlers. The dispatcher and its tests see only these
// interfaces; the GTK adapter (gtk_shell.cpp) and the GIO opener (opener.cpp) implement them.
//
// Threads: any worker thread may call every member. The window's own operations are carried
// out on the window's thread while the calling worker waits for the outcome; the window's thread
// never waits for a worker.
#pragma once

#include <optional>
#include <string_view>

namespace velmoran::shell {

// The monitor under the window: its whole area in physical pixels and its scale factor.
struct MonitorGeometry {
  int physical_width = 0;
  int physical_height = 0;
  double scale = 1.0;
};

// The outcome of asking for the monitor: the window system's answer, which may be "no monitor".
struct MonitorQuery {
  bool ok = false;                        // false: the window system could not be asked
  std::optional<MonitorGeometry> monitor; // none: the window is on no monitor
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // Each answers false when the window is gone or the window system refused.
  virtual bool minimize() = 0;
  virtual bool close() = 0;
  // Starts moving the window with the pointer from the last button press on the page.
  virtual bool begin_drag() = 0;
  virtual MonitorQuery current_monitor() = 0;
  // Sizes in logical pixels.
  virtual bool set_minimum_size(int width, int height) = 0;
  virtual bool set_size(int width, int height) = 0;
  // Centres a window of the given logical size (the one just set) on the monitor it is on. The
  // size is passed because the window system reports a new size only after it has applied it.
  virtual bool center_on_monitor(int width, int height) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands a web address, or a folder given as a path, to the desktop's default handler.
  virtual bool open_uri(std::string_view uri) = 0;
  virtual bool open_path(std::string_view path) = 0;
};

}  // namespace velmoran::shell
