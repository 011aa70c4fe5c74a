#include <gtest/gtest.h>

#include <filesystem>

#include "game/safe_path.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* UNSAFE = "Небезопасный путь в сборке.";
constexpr const char* LINK = "Символическая ссылка вместо файла сборки.";

// Both forms of the rule must answer alike: one call, and a checker reused across calls.
std::string answer(const fs::path& base, std::string_view relative) {
  auto single = safe_build_path(base, relative);
  const Status checked = BuildPathChecker(base).check(std::string(relative));
  EXPECT_EQ(single.has_value(), checked.has_value()) << relative;
  if (!single) {
    EXPECT_EQ(single.error(), checked ? "" : checked.error()) << relative;
    return single.error();
  }
  EXPECT_EQ(*single, base / fs::path(std::string(relative))) << relative;
  return "";
}

TEST(SafeBuildPath, TextRules) {
  struct Row {
    std::string relative;
    const char* error;  // empty when accepted
  };
  const Row rows[] = {
      {"mods/a.jar", ""},
      {"a", ""},
      {".runtime/java-25", ""},
      {"...", ""},
      {"a/.b/c..", ""},
      {"libraries/Ключ/ä.jar", ""},
      {std::string(1024, 'x'), ""},
      {std::string(1000, 'x') + "/" + std::string(23, 'y'), ""},
      {"", UNSAFE},
      {std::string(1025, 'x'), UNSAFE},
      {std::string(1023, 'x') + "ä", UNSAFE},  // 1,025 bytes of UTF-8
      {"a//b", UNSAFE},
      {"/a", UNSAFE},
      {"a/", UNSAFE},
      {"/", UNSAFE},
      {"./a", UNSAFE},
      {"a/./b", UNSAFE},
      {".", UNSAFE},
      {"..", UNSAFE},
      {"a/../b", UNSAFE},
      {"a/..", UNSAFE},
      {"a\\b", UNSAFE},
      {"..\\a", UNSAFE},
      {"c:x", UNSAFE},
      {"C:/Windows", UNSAFE},
      {"mods/a.jar:stream", UNSAFE},
      {"//server/share", UNSAFE},
      {std::string("mods/a.jar\0.exe", 15), UNSAFE},
      {std::string("\0", 1), UNSAFE},
      {"mods/a\nb.jar", UNSAFE},
      {"mods/\ta.jar", UNSAFE},
      {"mods/a\x1F.jar", UNSAFE},
      {"mods/a\x7F.jar", UNSAFE},
      {"mods/a\xC2\x85.jar", UNSAFE},  // U+0085, a line break of its own
      {"mods/a\xC2\x9F.jar", UNSAFE},
      {"mods/a\xC2\xA0.jar", ""},      // U+00A0 is printable
  };
  TempDir instance;
  for (const auto& row : rows) {
    EXPECT_EQ(answer(instance.path(), row.relative), row.error) << row.relative.substr(0, 60);
  }
}

TEST(SafeBuildPath, LinksBelowTheBase) {
  TempDir root;
  const fs::path instance = root / "instance";
  fs::create_directories(instance / "libraries/org");
  fs::create_directories(root / "elsewhere");
  test::write_file(instance / "libraries/org/real.jar", "jar");
  test::write_file(instance / "options.txt", "x");
  fs::create_directory_symlink(root / "elsewhere", instance / "mods");
  fs::create_symlink(root / "elsewhere/a.jar", instance / "libraries/org/linked.jar");
  fs::create_symlink("missing-target", instance / "libraries/dangling");
  fs::create_directory_symlink(root / "elsewhere", instance / ".runtime");
  // Behind the folder's own link, seen from the instance folder through a linked base.
  fs::create_directory_symlink(instance, root / "instance-link");

  struct Row {
    fs::path base;
    std::string relative;
    const char* error;
  };
  const Row rows[] = {
      {instance, "libraries/org/real.jar", ""},
      {instance, "libraries/org/new.jar", ""},
      {instance, "not/yet/there.jar", ""},
      {instance, "options.txt/below", ""},  // below a file nothing can exist
      {instance, std::string(300, 'n') + "/a.jar", ""},  // a name the system cannot look up
      {instance, "mods", LINK},
      {instance, "mods/a.jar", LINK},
      {instance, "mods/deeper/missing.jar", LINK},
      {instance, "libraries/org/linked.jar", LINK},
      {instance, "libraries/dangling", LINK},
      {instance, "libraries/dangling/x.jar", LINK},
      {instance, ".runtime/java-25", LINK},
      {root / "instance-link", "libraries/org/real.jar", ""},
      {root / "instance-link", "mods/a.jar", LINK},
      {instance, "mods/../x", UNSAFE},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(answer(row.base, row.relative), row.error) << row.base << " " << row.relative;
  }
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  EXPECT_FALSE(fs::exists(instance / "not"));
}

TEST(BuildPathChecker, RemembersFoldersAcrossPaths) {
  TempDir instance;
  fs::create_directories(instance / "libraries/org");
  BuildPathChecker checker(instance.path());
  ASSERT_TRUE(checker.check("libraries/org/a.jar"));
  ASSERT_TRUE(checker.check("mods/a.jar"));
  // The file's own entry is examined every time, also below a folder seen before.
  fs::create_symlink(instance / "x", instance / "libraries/org/b.jar");
  EXPECT_EQ(checker.check("libraries/org/b.jar"), fail(LINK));
  fs::create_directory_symlink(instance / "libraries", instance / "linked");
  EXPECT_EQ(checker.check("linked"), fail(LINK));
  EXPECT_TRUE(checker.check("libraries"));
}

// Folders learnt from one path decide the paths after it: what passes and what is refused is
// the same as checking each path alone, in any order.
TEST(BuildPathChecker, FoldersLearntFromOnePathRefuseWhatEachPathAloneRefuses) {
  TempDir root;
  const fs::path instance = root / "instance";
  fs::create_directories(instance / "libraries/org");
  fs::create_directories(root / "elsewhere/deep");
  test::write_file(instance / "libraries/org/real.jar", "jar");
  test::write_file(instance / "options.txt", "x");
  fs::create_symlink(root / "elsewhere/a.jar", instance / "libraries/org/linked.jar");
  fs::create_directory_symlink(root / "elsewhere", instance / "libraries/linked-folder");
  const std::pair<const char*, const char*> in_order[] = {
      {"missing/a/b.jar", ""},              // teaches: "missing" is not there
      {"missing/a/c.jar", ""},
      {"missing/other.jar", ""},
      {"libraries/org/absent.jar", ""},      // teaches: "libraries/org" is there
      {"libraries/org/linked.jar", LINK},    // a link in a folder already seen
      {"libraries/org/real.jar", ""},
      {"libraries/org/absent/x.jar", ""},
      {"libraries/linked-folder/deep/x.jar", LINK},  // through a linked folder to a real one
      {"libraries/linked-folder/absent.jar", LINK},  // through it to nothing
      {"options.txt/below.jar", ""},         // teaches: a file, nothing below it
      {"options.txt/other.jar", ""},
      {"missing-but-like/libraries/org/linked.jar", ""},
  };
  BuildPathChecker checker(instance);
  for (const auto& [relative, error] : in_order) {
    const Status together = checker.check(relative);
    EXPECT_EQ(together ? "" : together.error(), std::string(error)) << relative;
    EXPECT_EQ(answer(instance, relative), error) << relative << " alone";
  }
}

}  // namespace
}  // namespace velmoran::game
