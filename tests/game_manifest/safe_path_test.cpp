#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "game/build_file.h"
#include "game/safe_path.h"
#include "os/file_io.h"
#include "refused_call.h"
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

// An instance folder with a link at every depth and the other shapes a path can meet, and what
// each path must answer. Paths are listed so that the ones before a row teach the checker
// about the folders that row passes through.
std::string message_of(const Status& checked) { return checked ? "" : checked.error(); }

// A file of the build at `path` holding "jar".
PackFile jar_at(std::string path) {
  return PackFile{.path = std::move(path),
                  .url = "https://cdn.velmoran.example/a.jar",
                  .size = 3,
                  .hash = "0163f1eea7894350060624d315234d40c508ab251ba121714e234503045faadd",
                  .algorithm = "sha256",
                  .platform = "all",
                  .option = std::nullopt,
                  .preserve = false};
}

struct LinkRow {
  std::string relative;
  const char* error;
};

class LinkTable {
 public:
  LinkTable() {
    const fs::path instance = root_ / "instance";
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(instance / "lib/mid/version");
    fs::create_directories(instance / "assets/objects/ab");
    fs::create_directories(elsewhere / "version");
    test::write_file(elsewhere / "a.jar", "jar");
    test::write_file(instance / "lib/mid/version/real.jar", "jar");
    fs::create_directory_symlink(elsewhere, instance / "first");
    fs::create_directory_symlink(elsewhere, instance / "lib/linked-mid");
    fs::create_symlink(elsewhere / "a.jar", instance / "lib/mid/version/linked.jar");
    fs::create_symlink("nowhere", instance / "lib/mid/version/dangling.jar");
    fs::create_symlink("nowhere", instance / "lib/dangling-folder");
    fs::create_directory_symlink(elsewhere / "version", instance / "lib/mid/folder-link");
    rows_ = {
        {"first", LINK},                          // a link as the first folder
        {"first/version/a.jar", LINK},
        {"first/absent/a.jar", LINK},
        {"lib/linked-mid/version/a.jar", LINK},   // a link as a middle folder
        {"lib/linked-mid/a.jar", LINK},
        {"lib/mid/version/real.jar", ""},
        {"lib/mid/version/linked.jar", LINK},     // a link as the file itself
        {"lib/mid/version/dangling.jar", LINK},   // a link to nothing
        {"lib/dangling-folder/a.jar", LINK},
        {"lib/mid/folder-link", LINK},            // a link to a folder where a file belongs
        {"lib/mid/folder-link/a.jar", LINK},
        {"lib/mid/version", ""},                  // a folder where a file belongs
        {"lib/mid/version/real.jar/below.jar", ""},  // a file where a folder belongs
        {"lib/absent/a.jar", ""},                 // a missing folder
        {"lib/absent/deeper/a.jar", ""},
        {"absent/lib/mid/version/linked.jar", ""},
        {"lib/mid/version/new.jar", ""},
    };
    // Many files of one folder, one of them a link among real and missing ones.
    for (int i = 0; i < 300; ++i) {
      const std::string name = "assets/objects/ab/" + std::to_string(i);
      if (i % 3 == 0) test::write_file(instance / name, "x");
      if (i == 250) fs::create_symlink(elsewhere / "a.jar", instance / name);
      rows_.push_back({name, i == 250 ? LINK : ""});
    }
  }

  fs::path instance() const { return root_ / "instance"; }
  const std::vector<LinkRow>& rows() const { return rows_; }

  // The rows answered wrongly by the path checker (one for the whole table and one a row) or by
  // the up-to-date test of a file at that path (a link is its message too; anything else an
  // answer, not a message).
  std::vector<std::string> wrong_answers() const {
    std::vector<std::string> wrong;
    BuildPathChecker together(instance());
    const BuildFileChecker files(instance());
    for (const auto& row : rows_) {
      const Status once = together.check(row.relative);
      const Status alone = BuildPathChecker(instance()).check(row.relative);
      const Result<bool> up_to_date = files.check(jar_at(row.relative));
      const std::string tested = up_to_date ? "" : up_to_date.error();
      for (const std::string& answer : {message_of(once), message_of(alone), tested}) {
        if (answer != row.error) wrong.push_back(row.relative);
      }
    }
    return wrong;
  }

 private:
  TempDir root_;
  std::vector<LinkRow> rows_;
};

TEST(BuildPathChecker, LinksAtEveryDepth) {
  const LinkTable table;
  EXPECT_EQ(table.wrong_answers(), std::vector<std::string>{});
  for (const auto& row : table.rows()) {
    EXPECT_EQ(answer(table.instance(), row.relative), row.error) << row.relative;
  }
}

// A table's checks in a child process where openat2 is refused: the exit code counts the rows
// answered wrongly (100 and up: the refusal could not be set up or was not in force).
template <typename Table>
int wrong_answers_without_openat2(const Table& table, int error) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!test::refuse_system_call(SYS_openat2, error)) ::_exit(100);
    errno = 0;
    const bool refused = os::call_openat2(AT_FDCWD, ".", O_PATH, 0, 0) < 0 && errno == error;
    if (!refused) ::_exit(101);
    ::_exit(static_cast<int>(std::min<std::size_t>(table.wrong_answers().size(), 99)));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(BuildPathChecker, WalksEntryByEntryWhereTheOneCallFormIsRefused) {
  const LinkTable table;
  for (const int error : {ENOSYS, EPERM}) {
    EXPECT_EQ(wrong_answers_without_openat2(table, error), 0) << "errno " << error;
  }
}

// The up-to-date answers of the checker that resolves each file in one call, beside those of
// check_build_file, which walks the path: both must agree, with each other and with the row.
class UpToDateTable {
 public:
  struct Row {
    const char* name;
    PackFile file;
    std::string answer;  // "up to date", "stale" or the message
  };

  UpToDateTable() {
    fs::create_directories(instance() / "lib/folder.jar");
    fs::create_directories(instance() / "assets/objects/ab");
    test::write_file(instance() / "lib/a.jar", "jar");
    test::write_file(instance() / "lib/other.jar", "rat");
    test::write_file(instance() / "lib/long.jar", "jars");
    test::write_file(instance() / "assets/objects/ab/abcdef", "xyz");
    if (::mkfifo((instance() / "lib/fifo.jar").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    PackFile capitals = jar_at("lib/a.jar");
    std::transform(capitals.hash.begin(), capitals.hash.end(), capitals.hash.begin(), ::toupper);
    PackFile preserved = jar_at("lib/other.jar");
    preserved.preserve = true;
    PackFile kept_folder = jar_at("lib/folder.jar");
    kept_folder.preserve = true;
    PackFile empty_fifo = jar_at("lib/fifo.jar");  // a FIFO's size is 0: only its kind tells
    empty_fifo.size = 0;
    PackFile unknown = jar_at("lib/a.jar");
    unknown.algorithm = "md5";
    rows_ = {
        {"the right file", jar_at("lib/a.jar"), "up to date"},
        {"its digest in capitals", capitals, "up to date"},
        {"other bytes of the same size", jar_at("lib/other.jar"), "stale"},
        {"another size", jar_at("lib/long.jar"), "stale"},
        {"missing", jar_at("lib/absent.jar"), "stale"},
        {"in a missing folder", jar_at("absent/a.jar"), "stale"},
        {"below a file", jar_at("lib/a.jar/b.jar"), "stale"},
        {"a folder in its place", jar_at("lib/folder.jar"), "stale"},
        {"a FIFO in its place, never opened", jar_at("lib/fifo.jar"), "stale"},
        {"an empty file's FIFO in its place", empty_fifo, "stale"},
        {"kept as the player left it", preserved, "up to date"},
        {"a folder in place of a kept file", kept_folder, "stale"},
        {"an asset, by its size alone", jar_at("assets/objects/ab/abcdef"), "up to date"},
        {"an unknown algorithm", unknown, "Неизвестный алгоритм проверки файлов."},
        {"a path out of the folder", jar_at("../a.jar"), UNSAFE},
    };
  }

  fs::path instance() const { return root_ / "instance"; }
  const std::vector<Row>& rows() const { return rows_; }

  std::vector<std::string> wrong_answers() const {
    std::vector<std::string> wrong;
    const BuildFileChecker files(instance());
    for (const auto& row : rows_) {
      for (const Result<bool>& tested :
           {files.check(row.file), check_build_file(instance(), row.file)}) {
        const std::string answer =
            !tested ? tested.error() : *tested ? "up to date" : "stale";
        if (answer != row.answer) wrong.push_back(row.name + (": " + answer));
      }
    }
    return wrong;
  }

 private:
  TempDir root_;
  std::vector<Row> rows_;
};

TEST(BuildFileChecker, AnswersAsThePathWalkDoes) {
  EXPECT_EQ(UpToDateTable().wrong_answers(), std::vector<std::string>{});
  // The instance folder not there yet: every file is stale, the text rule still holds.
  TempDir root;
  const BuildFileChecker files(root / "not-yet");
  EXPECT_EQ(files.check(jar_at("lib/a.jar")), Result<bool>(false));
  EXPECT_EQ(files.check(jar_at("lib/../a.jar")), Result<bool>(fail(std::string(UNSAFE))));
}

TEST(BuildFileChecker, AnswersAlikeWhereTheOneCallFormIsRefused) {
  const UpToDateTable table;
  for (const int error : {ENOSYS, EPERM}) {
    EXPECT_EQ(wrong_answers_without_openat2(table, error), 0) << "errno " << error;
  }
}

}  // namespace
}  // namespace velmoran::game
