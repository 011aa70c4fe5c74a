// The name and link rules of the runtime unpacking, row by row.
#include <gtest/gtest.h>

#include "game/runtime_unpack_rules.h"

namespace velmoran::game {
namespace {

TEST(EntryComponents, Table) {
  struct Row {
    std::string_view name;
    std::optional<PathComponents> want;
  };
  using P = PathComponents;
  const Row rows[] = {
      {"jdk/bin/java", P{"jdk", "bin", "java"}},
      {"./jdk//bin/", P{"jdk", "bin"}},
      {"./", P{}},
      {"", P{}},
      {"a/C:/b", P{"a", "C:", "b"}},  // a drive only means something in front
      {"a:b", std::nullopt},
      {"./C:/x", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/..", std::nullopt},
      {"/x", std::nullopt},
      {"C:/x", std::nullopt},
      {"c:x", std::nullopt},
      {"a\\b", std::nullopt},
      {"dir\\", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
      {"..a/b..", P{"..a", "b.."}},
  };
  for (const Row& row : rows) EXPECT_EQ(entry_components(row.name), row.want) << row.name;
}

// A ZIP entry's ".." takes back the name before it; only one that would climb above the top,
// and everything a tar name may not hold either, is refused.
TEST(ZipEntryComponents, Table) {
  struct Row {
    std::string_view name;
    std::optional<PathComponents> want;
  };
  using P = PathComponents;
  const Row rows[] = {
      {"jdk/bin/java", P{"jdk", "bin", "java"}},
      {"a/../b", P{"b"}},
      {"a/./b/../../c/", P{"c"}},
      {"a/..", P{}},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"./../x", std::nullopt},
      {"/x", std::nullopt},
      {"C:/x", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(zip_entry_components(row.name), row.want) << row.name;
}

TEST(LinkTarget, WalksFromItsFolder) {
  struct Row {
    PathComponents base;
    std::string_view target;
    LinkVerdict verdict;
    PathComponents resolved;
  };
  const auto inside = LinkVerdict::inside;
  const auto outside = LinkVerdict::outside;
  const auto unsafe = LinkVerdict::unsafe;
  const Row rows[] = {
      {{"a"}, "../c", inside, {"c"}},
      {{"a"}, "../../c", outside, {}},
      {{}, "../c", outside, {}},
      {{"a", "b"}, "./../x/./y", inside, {"a", "x", "y"}},
      {{"a"}, "x/../../..", outside, {}},  // the depth is checked after each name
      {{"a"}, "/c", unsafe, {}},
      {{"a"}, "C:/c", unsafe, {}},
      {{"a"}, "C:c", unsafe, {}},
      {{"a"}, "x\\..\\..", unsafe, {}},
      {{"a"}, "", unsafe, {}},
      {{"a"}, ".", inside, {"a"}},
  };
  for (const Row& row : rows) {
    const LinkWalk walk = walk_link_target(row.base, row.target);
    EXPECT_EQ(walk.verdict, row.verdict) << row.target;
    EXPECT_EQ(walk.resolved, row.resolved) << row.target;
  }
}

TEST(PlacedLinks, FollowsLinksThroughEachOther) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> links;
    bool inside;
  };
  const Row rows[] = {
      {{{"s", "."}, {"t", "s/.."}}, false},
      {{{"t", "s/.."}, {"s", "."}}, false},  // the order of placing does not matter
      {{{"s", "a/b"}, {"t", "s/../.."}}, true},
      {{{"s", "a/b"}, {"t", "s/../../.."}}, false},
      {{{"d/s", ".."}, {"t", "d/s/.."}}, false},
      {{{"x/up", ".."}, {"x/y", "up/x/up/.."}}, false},
      {{{"lib/a", "../share/a"}, {"share/a", "../lib"}}, true},
      {{{"l1", "l2"}, {"l2", "l1"}}, true},  // a loop leads nowhere, never out
      {{{"a/s", "../b"}, {"b", "../.."}}, false},
  };
  for (const Row& row : rows) {
    PlacedLinks links;
    for (const auto& [path, target] : row.links) links.add(path, target);
    EXPECT_EQ(links.all_inside(), row.inside) << row.links.front().first;
  }
  PlacedLinks replaced;
  replaced.add("s", ".");
  replaced.add("t", "s/..");
  replaced.forget("s");  // a file took the place of s
  EXPECT_TRUE(replaced.all_inside());
}

}  // namespace
}  // namespace velmoran::game
