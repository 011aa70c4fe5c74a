/*
 * Tests the managed-mods list file. Reading accepts only a top-level JSON array of strings and
 * returns an empty list for anything else, writing produces compact JSON, and the mod check
 * matches the exact, case-sensitive prefix "mods/".
 */
#include <gtest/gtest.h>

#include "game/managed_mods.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

TEST(ManagedList, ReadsOnlyAnArrayOfTexts) {
  using List = std::vector<std::string>;
  struct Row {
    const char* why;
    std::string text;
    List want;
  };
  // Malformed input of any kind, including a byte-order mark or trailing text, reads as an empty
  // list rather than an error.
  const Row rows[] = {
      {"compact", R"(["mods/a.jar","mods/b.jar"])", {"mods/a.jar", "mods/b.jar"}},
      {"white space around", " \n[\"mods/a.jar\" ]\r\n\t", {"mods/a.jar"}},
      {"empty", "[]", {}},
      {"escapes and UTF-8", R"(["mods/\u00e9\"q.jar","mods/мод.jar"])", {"mods/é\"q.jar", "mods/мод.jar"}},
      {"not JSON", "[\"mods/a.jar\"", {}},
      {"not an array", R"({"a":"mods/a.jar"})", {}},
      {"a number inside", R"(["mods/a.jar",1])", {}},
      {"text after the array", R"(["mods/a.jar"] x)", {}},
      {"byte-order mark", "\xEF\xBB\xBF[\"mods/a.jar\"]", {}},
  };
  // Each row gets a fresh folder, so a file from a previous row can never be read.
  for (const auto& row : rows) {
    test::TempDir dir;
    test::write_file(dir / ".velmoran-managed.json", row.text);
    EXPECT_EQ(read_managed_list(dir.path()), row.want) << row.why;
  }
  test::TempDir empty;
  EXPECT_TRUE(read_managed_list(empty.path()).empty()) << "missing file";
  std::filesystem::create_directory(empty / ".velmoran-managed.json");
  EXPECT_TRUE(read_managed_list(empty.path()).empty()) << "a folder";
}

TEST(ManagedList, WritesCompactJson) {
  test::TempDir dir;
  ASSERT_TRUE(write_managed_list(dir.path(), {"mods/a.jar", "mods/мод \"x\".jar"}));
  EXPECT_EQ(test::read_file(dir / ".velmoran-managed.json"),
            "[\"mods/a.jar\",\"mods/мод \\\"x\\\".jar\"]");
  ASSERT_TRUE(write_managed_list(dir.path(), {}));
  EXPECT_EQ(test::read_file(dir / ".velmoran-managed.json"), "[]");

  // A folder in the file's place makes the write fail, and the error carries the system's own
  // message after the build-files prefix.
  std::filesystem::create_directory(dir / "blocked");
  std::filesystem::create_directory(dir / "blocked/.velmoran-managed.json");
  auto failed = write_managed_list(dir / "blocked", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Ошибка файлов сборки: Is a directory (os error 21)");
}

TEST(ManagedList, ModPrefixIsExact) {
  EXPECT_TRUE(is_mod_path("mods/a.jar"));
  EXPECT_TRUE(is_mod_path("mods/"));
  EXPECT_FALSE(is_mod_path("Mods/a.jar"));
  EXPECT_FALSE(is_mod_path("mods"));
  EXPECT_FALSE(is_mod_path("modsx/a.jar"));
}

}  // namespace
}  // namespace velmoran::game
