// The desktop's default handlers through GIO: the program registered for web addresses or for
// folders starts with the address as one argument, never through a shell command line.
// Any thread (GIO's launch call is thread-safe and does not need the window's thread).
#pragma once

#include "shell/window_control.h"

namespace velmoran::shell {

class GioOpener final : public Opener {
 public:
  bool open_uri(std::string_view uri) override;
  bool open_path(std::string_view path) override;
};

}  // namespace velmoran::shell
