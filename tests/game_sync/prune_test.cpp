/*
 * Tests prune_managed_mods, which deletes files the launcher placed under mods/ once they are no
 * longer wanted and rewrites the managed list from this run's selection. Each case builds a folder
 * from its disk files and list text, derives the selection from the manifest, then checks which
 * files remain and what the new list says. A second test covers folders, missing entries and a
 * path that climbs out of mods/.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "game/managed_mods.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;

// The defaults describe a file for every platform with no option: platform "all" and no option
// name.
PackFile mod(std::string path, std::optional<std::string> option = std::nullopt,
             std::string platform = "all") {
  PackFile file;
  file.path = std::move(path);
  file.platform = std::move(platform);
  file.option = std::move(option);
  return file;
}

// The fixture: an instance folder with the given files on disk and the given managed list; a
// manifest; the files this run selected; which optional files are wanted.
struct Case {
  const char* why;
  std::vector<std::string> on_disk;
  std::string managed_list;
  std::vector<PackFile> manifest_files;
  std::vector<std::string> selected;  // paths among manifest_files
  std::vector<std::string> want_on_disk;
  std::string want_list;
};

TEST(PruneManagedMods, RemovesOnlyWhatTheLauncherPlacedAndNoLongerWants) {
  const Case cases[] = {
      {"switched-off option is removed, player's own mod stays",
       {"mods/fps.jar", "mods/mine.jar", "mods/map.jar"},
       R"(["mods/fps.jar","mods/map.jar"])",
       {mod("mods/fps.jar", "fps"), mod("mods/map.jar", "minimap")},
       {"mods/map.jar"},
       {"mods/mine.jar", "mods/map.jar"},
       R"(["mods/map.jar"])"},
      {"an earlier mod that the manifest dropped is removed",
       {"mods/old.jar", "mods/new.jar"},
       R"(["mods/old.jar","mods/new.jar"])",
       {mod("mods/new.jar")},
       {"mods/new.jar"},
       {"mods/new.jar"},
       R"(["mods/new.jar"])"},
      {"entries outside mods/ are ignored",
       {"config/x.txt", "mods/a.jar"},
       R"(["config/x.txt","Mods/a.jar"])",
       {mod("mods/a.jar")},
       {"mods/a.jar"},
       {"config/x.txt", "mods/a.jar"},
       R"(["mods/a.jar"])"},
      {"invalid list counts as empty: nothing removed on its account",
       {"mods/gone.jar"},
       "not json",
       {},
       {},
       {"mods/gone.jar"},
       "[]"},
      {"a path selected for this platform is kept though listed again with an unwanted option",
       {"mods/shared.jar"},
       "[]",
       {mod("mods/shared.jar", std::nullopt, "linux"), mod("mods/shared.jar", "fps", "windows")},
       {"mods/shared.jar"},
       {"mods/shared.jar"},
       R"(["mods/shared.jar"])"},
      {"unwanted option not under mods/ is left alone",
       {"shaders/fx.zip"},
       "[]",
       {mod("shaders/fx.zip", "effects")},
       {},
       {"shaders/fx.zip"},
       "[]"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& path : c.on_disk) test::write_file(dir / path, "x");
    test::write_file(dir / ".velmoran-managed.json", c.managed_list);
    Manifest manifest;
    manifest.files = c.manifest_files;
    std::vector<PackFile> selected;
    // Keeps only the first manifest entry for each selected path. In the shared.jar case this
    // selects the linux entry, while the windows entry with the fps option stays out.
    for (const auto& file : c.manifest_files) {
      if (std::find(c.selected.begin(), c.selected.end(), file.path) != c.selected.end() &&
          std::none_of(selected.begin(), selected.end(),
                       [&](const PackFile& s) { return s.path == file.path; })) {
        selected.push_back(file);
      }
    }
    // A file is wanted when its path is selected and it is not the windows entry. This makes the
    // windows fps copy of shared.jar unwanted while its path is still selected, and the case
    // checks that the file is kept.
    const auto wanted = [&](const PackFile& file) {
      return std::find(c.selected.begin(), c.selected.end(), file.path) != c.selected.end() &&
             file.platform != "windows";
    };
    ASSERT_TRUE(prune_managed_mods(dir.path(), manifest, selected, wanted)) << c.why;
    for (const auto& path : c.on_disk) {
      const bool want = std::find(c.want_on_disk.begin(), c.want_on_disk.end(), path) !=
                        c.want_on_disk.end();
      EXPECT_EQ(fs::exists(dir / path), want) << c.why << ": " << path;
    }
    // The new list holds only this run's selected paths. config/x.txt and Mods/a.jar drop out of
    // it without either file being touched, and an invalid old list becomes "[]".
    EXPECT_EQ(test::read_file(dir / ".velmoran-managed.json"), c.want_list) << c.why;
  }
}

TEST(PruneManagedMods, LeavesFoldersAndRefusesUnsafeEntries) {
  test::TempDir dir;
  // A folder named like a jar is left in place, and a listed file that does not exist causes no
  // error.
  fs::create_directories(dir / "mods/folder.jar");
  test::write_file(dir / ".velmoran-managed.json", R"(["mods/folder.jar","mods/missing.jar"])");
  ASSERT_TRUE(prune_managed_mods(dir.path(), Manifest{}, {}, [](const PackFile&) { return false; }));
  EXPECT_TRUE(fs::is_directory(dir / "mods/folder.jar"));

  test::write_file(dir / "outside.jar", "x");
  // mods/../outside.jar passes the prefix check but leads out of mods/. The call fails, the file
  // stays, and the list is left as it was.
  test::write_file(dir / ".velmoran-managed.json", R"(["mods/../outside.jar"])");
  auto refused = prune_managed_mods(dir.path(), Manifest{}, {}, [](const PackFile&) { return false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Небезопасный путь в сборке.");
  EXPECT_TRUE(fs::exists(dir / "outside.jar"));
  EXPECT_EQ(test::read_file(dir / ".velmoran-managed.json"), R"(["mods/../outside.jar"])")
      << "the list is not rewritten after a refusal";
}

}  // namespace
}  // namespace velmoran::game
