/*
 * Holds the two fixed window layouts and shrinks either one to the logical size of the window's
 * monitor.
 */
#include "main/window_layout.h"

#include <algorithm>
#include <cmath>

namespace velmoran::main {
namespace {

constexpr int MONITOR_HEIGHT_MARGIN = 60;
constexpr int LOWEST_HEIGHT_BOUND = 200;

}  // namespace

std::optional<LayoutSize> layout_by_name(std::string_view name) {
  // Fields in order are width, height, minimum width and minimum height. "auth" cannot be resized,
  // while "catalog" can narrow to 820.
  if (name == "auth") return LayoutSize{420, 600, 420, 600};
  if (name == "catalog") return LayoutSize{900, 620, 820, 620};
  return std::nullopt;
}

LayoutSize clamp_to_monitor(const LayoutSize& layout,
                            const std::optional<shell::MonitorGeometry>& monitor) {
  LayoutSize fitted = layout;
  // A zero or negative scale is handled as no monitor, which also keeps the divisions below from
  // dividing by zero.
  if (monitor && monitor->scale > 0) {
    // A 1366x768 monitor at scale 1.25 gives 1092x614 logical. "catalog" then stays 900 wide and
    // drops to 554 high (614 − 60), with a minimum width of 820.
    const auto logical_width = static_cast<int>(std::floor(monitor->physical_width / monitor->scale));
    const auto logical_height =
        static_cast<int>(std::floor(monitor->physical_height / monitor->scale));
    fitted.width = std::min(layout.width, logical_width);
    fitted.height =
        std::min(layout.height, std::max(logical_height - MONITOR_HEIGHT_MARGIN, LOWEST_HEIGHT_BOUND));
  }
  fitted.minimum_width = std::min(fitted.width, layout.minimum_width);
  // The minimum height equals the fitted height, so the window can never be made shorter than the
  // size it opens at.
  fitted.minimum_height = fitted.height;
  return fitted;
}

}  // namespace velmoran::main
