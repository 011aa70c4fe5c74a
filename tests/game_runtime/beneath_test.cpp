// The confined folder operations on a real file system: lookups that would leave the folder or
// pass a link, replacing links instead of following them, removal and the swap.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "os/beneath.h"
#include "runtime_archives.h"
#include "temp_dir.h"

namespace velmoran::os {
namespace {

namespace fs = std::filesystem;

// A temporary root holding the confined folder "top" and, outside it, a file "victim". Inside top
// are a real folder "real", a folder link "link" to it, and a file link "to-victim" that points
// out of top to victim. root is declared first so its path exists before top and victim are
// computed from it.
struct Confined {
  test::TempDir root;
  fs::path top = root / "top";
  fs::path victim = root / "victim";
  Folder folder;

  // The folder is opened in the initializer list, before the body fills top. open_top creates top
  // first, so the open has a folder to find.
  Confined() : folder(open_top(root / "top")) {
    test::write_file(victim, "victim");
    fs::create_directories(top / "real");
    fs::create_directory_symlink(top / "real", top / "link");
    fs::create_symlink(victim, top / "to-victim");
  }

  // value() throws when opening fails, so a Confined that cannot open its folder fails the test at
  // construction.
  static Folder open_top(const fs::path& top) {
    fs::create_directories(top);
    return std::move(Folder::open(top).value());
  }
};

// Success maps to 0 and failure to its errno value, so every row compares as a plain int.
int error_of(const SysResult<Folder>& result) { return result ? 0 : result.error().value(); }

TEST(Beneath, LookupsStayInsideAndPassNoLink) {
  Confined box;
  struct Row {
    std::string path;
    int error;
  };
  // "" and "real/.." both end at top itself. ".." and absolute paths leave top and give EXDEV. A
  // folder link is refused with ELOOP, even with a trailing slash.
  const Row rows[] = {
      {"real", 0}, {"", 0}, {"real/..", 0},
      {"..", EXDEV}, {"real/../..", EXDEV}, {"/tmp", EXDEV},
      {"link", ELOOP}, {"link/", ELOOP},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_of(box.folder.open_folder(row.path)), row.error) << row.path;
  }
  // A file lookup also refuses a final link instead of reaching victim through it.
  EXPECT_EQ(box.folder.open_file("to-victim").error().value(), ELOOP);
}

TEST(Beneath, CreatingReplacesLinksInsteadOfFollowingThem) {
  Confined box;
  // Creating over the link "to-victim" replaces the link with a new regular file. The check at the
  // end that victim still reads "victim" shows the link was never followed.
  auto file = box.folder.create_file("to-victim", 0644);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write(std::string_view("mine")).has_value());
  ASSERT_TRUE(file->close().has_value());
  EXPECT_EQ(test::read_file(box.top / "to-victim"), "mine");
  EXPECT_FALSE(fs::is_symlink(box.top / "to-victim"));

  fs::create_symlink(box.victim, box.top / "second");
  // An existing link named "second" is replaced by a new link whose target is the relative text
  // "real".
  ASSERT_TRUE(box.folder.make_symlink("second", "real").has_value());
  EXPECT_EQ(fs::read_symlink(box.top / "second"), "real");
  fs::create_symlink(box.victim, box.top / "third");
  // By this point "to-victim" is the regular file written above. "third" becomes a second name for
  // that file in place of its link.
  ASSERT_TRUE(box.folder.make_hard_link("third", box.folder, "to-victim").has_value());
  EXPECT_TRUE(fs::equivalent(box.top / "third", box.top / "to-victim"));
  EXPECT_EQ(test::read_file(box.victim), "victim");
  // A folder is never replaced.
  EXPECT_EQ(box.folder.create_file("real", 0644).error().value(), EISDIR);
  // A single name is just that.
  EXPECT_EQ(box.folder.create_file("real/x", 0644).error().value(), EINVAL);
  // ".." is refused as a single name rather than resolved.
  EXPECT_EQ(box.folder.make_folder("..", 0755).error().value(), EINVAL);
}

TEST(Beneath, RemoveTreeLeavesLinkTargetsAlone) {
  Confined box;
  fs::create_directories(box.top / "tree/a/b/c");
  test::write_file(box.top / "tree/a/b/c/file", "x");
  fs::create_directory_symlink(box.root.path(), box.top / "tree/a/up");
  fs::create_symlink(box.victim, box.top / "tree/a/b/v");
  // "tree/a/b" gets mode 0 and "tree/a" loses write permission, so removal must cope with entries
  // it cannot list or delete at first. The links "up", which points to root, and "v" must be
  // removed without their targets being touched.
  chmod((box.top / "tree/a/b").c_str(), 0);
  chmod((box.top / "tree/a").c_str(), 0500);
  ASSERT_TRUE(box.folder.remove_tree("tree").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.top / "tree")));
  EXPECT_EQ(test::read_file(box.victim), "victim");
  EXPECT_TRUE(fs::exists(box.top / "real"));
  // Removing a name that is not there counts as success.
  EXPECT_TRUE(box.folder.remove_tree("absent").has_value());
}

TEST(Beneath, SwapIntoPlace) {
  // All four cases: exchanging or moving aside, with or without an existing "runtime".
  for (const bool exchange : {true, false}) {
    for (const bool old_exists : {true, false}) {
      const std::string context =
          std::string(exchange ? "exchange" : "move aside") + (old_exists ? ", old" : ", none");
      Confined box;
      test::write_file(box.top / "new/content", "new");
      if (old_exists) test::write_file(box.top / "runtime/content", "old");
      // On success the result holds the name the old "runtime" was moved to, or nothing when there
      // was no old folder.
      auto swapped = box.folder.swap_into_place("new", "runtime", exchange);
      ASSERT_TRUE(swapped.has_value()) << context;
      EXPECT_EQ(test::read_file(box.top / "runtime/content"), "new") << context;
      // Without an old folder, "new" must no longer exist under its own name.
      EXPECT_FALSE(fs::exists(box.top / "new") && !old_exists) << context;
      ASSERT_EQ(swapped->has_value(), old_exists) << context;
      if (old_exists) {
        EXPECT_EQ(test::read_file(box.top / **swapped / "content"), "old") << context;
        // The old folder is left for the caller, who removes it by the returned name.
        ASSERT_TRUE(box.folder.remove_tree(**swapped).has_value());
      }
      // Nothing is left beside it: no temporary name, no old folder.
      const test::TreePicture rest = {{"link", "link:" + (box.top / "real").string()},
                                      {"real", "dir"},
                                      {"to-victim", "link:" + box.victim.string()}};
      // "runtime" is skipped, so the picture shows only what lies beside it.
      EXPECT_EQ(test::picture_tree(box.top, {"runtime"}), rest) << context;
    }
  }
}

TEST(Beneath, TemporaryFoldersAreFresh) {
  Confined box;
  auto first = box.folder.make_temp_folder(".tmp", 0755);
  auto second = box.folder.make_temp_folder(".tmp", 0755);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Ten characters in all: the ".tmp" prefix followed by six more.
  EXPECT_EQ(first->size(), 10u);
  EXPECT_TRUE(first->starts_with(".tmp"));
  EXPECT_TRUE(fs::is_directory(box.top / *first));
}

}  // namespace
}  // namespace velmoran::os
