#include <gtest/gtest.h>

#include "main/window_layout.h"

namespace velmoran::main {
namespace {

struct ClampCase {
  std::string_view layout;
  std::optional<shell::MonitorGeometry> monitor;
  LayoutSize expected;
};

TEST(WindowLayout, FitsEachLayoutToTheMonitorsLogicalSize) {
  const std::vector<ClampCase> cases = {
      {"auth", shell::MonitorGeometry{1280, 720, 1}, {420, 600, 420, 600}},
      {"catalog", shell::MonitorGeometry{1280, 720, 1}, {900, 620, 820, 620}},
      {"catalog", shell::MonitorGeometry{800, 600, 1}, {800, 540, 800, 540}},
      {"auth", shell::MonitorGeometry{1024, 240, 1}, {420, 200, 420, 200}},
      {"catalog", shell::MonitorGeometry{1024, 240, 1}, {900, 200, 820, 200}},
      {"catalog", shell::MonitorGeometry{2560, 1440, 2}, {900, 620, 820, 620}},
      {"catalog", shell::MonitorGeometry{1600, 1200, 2}, {800, 540, 800, 540}},
      {"catalog", shell::MonitorGeometry{1920, 1080, 1.5}, {900, 620, 820, 620}},
      {"auth", shell::MonitorGeometry{300, 1000, 1}, {300, 600, 300, 600}},
      {"catalog", shell::MonitorGeometry{1000, 100, 1}, {900, 200, 820, 200}},
      {"auth", shell::MonitorGeometry{1280, 659, 1}, {420, 599, 420, 599}},
      {"auth", shell::MonitorGeometry{1280, 660, 1}, {420, 600, 420, 600}},
      {"catalog", std::nullopt, {900, 620, 820, 620}},
      {"auth", std::nullopt, {420, 600, 420, 600}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.layout) + " " +
                 (row.monitor ? std::to_string(row.monitor->physical_width) + "x" +
                                    std::to_string(row.monitor->physical_height) + "@" +
                                    std::to_string(row.monitor->scale)
                              : "no monitor"));
    const auto layout = layout_by_name(row.layout);
    ASSERT_TRUE(layout);
    EXPECT_EQ(clamp_to_monitor(*layout, row.monitor), row.expected);
  }
}

TEST(WindowLayout, KnowsOnlyTheTwoNames) {
  for (const std::string_view name : {"", "Auth", "CATALOG", "auth ", "login", "catalog\n"}) {
    EXPECT_FALSE(layout_by_name(name)) << name;
  }
}

}  // namespace
}  // namespace velmoran::main
