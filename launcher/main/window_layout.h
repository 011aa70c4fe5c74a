// The window's two layouts and how each is fitted to the monitor the window is on.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "shell/window_control.h"

namespace velmoran::main {

struct LayoutSize {
  int width = 0;
  int height = 0;
  int minimum_width = 0;
  int minimum_height = 0;
  bool operator==(const LayoutSize&) const = default;
};

// "auth" or "catalog", exactly; none for any other name.
std::optional<LayoutSize> layout_by_name(std::string_view name);

// The layout shrunk to the monitor's logical size: at most its width, and at most its height
// less 60 (a bound that never goes below 200). The minimum width follows a clamped width; the
// minimum height is the clamped height. No monitor: the layout as it is.
LayoutSize clamp_to_monitor(const LayoutSize& layout,
                            const std::optional<shell::MonitorGeometry>& monitor);

}  // namespace velmoran::main
