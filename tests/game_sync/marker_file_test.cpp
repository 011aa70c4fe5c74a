/*
 * Checks that write_marker_file rewrites a marker only when its bytes differ from what is on disk,
 * and that a folder at the marker's path is an error. A rewrite is told apart from a file left
 * alone by its modification time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "game/marker_file.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;

// A marker's last change, set back to a fixed old time before each row, tells a rewrite from a
// file left alone.
constexpr timespec LONG_AGO = {.tv_sec = 946'684'800, .tv_nsec = 0};  // 2000-01-01

// A failing stat counts as changed, so a marker that was never written cannot pass as left alone.
// Both the seconds and the nanoseconds are compared.
bool changed_since_long_ago(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return true;
  return info.st_mtim.tv_sec != LONG_AGO.tv_sec || info.st_mtim.tv_nsec != LONG_AGO.tv_nsec;
}

TEST(MarkerFile, WrittenOnlyWhenItsBytesDiffer) {
  // 1 << 20 gives a 1,048,576-byte body, and one_byte_off differs only in its last byte, so a
  // comparison that stopped early would wrongly leave the file alone and fail the row.
  const std::string manifest(1 << 20, 'm');
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> before;  // what is at the path already
    std::string bytes;
    bool rewritten;
  };
  std::string one_byte_off = manifest;
  one_byte_off.back() = 'n';
  const Row rows[] = {
      {"no file yet", [](const fs::path&) {}, manifest, true},
      {"the same bytes", [&](const fs::path& at) { test::write_file(at, manifest); }, manifest,
       false},
      {"one byte other", [&](const fs::path& at) { test::write_file(at, one_byte_off); },
       manifest, true},
      {"a longer file", [&](const fs::path& at) { test::write_file(at, manifest + "x"); },
       manifest, true},
      {"a shorter file", [&](const fs::path& at) { test::write_file(at, "2025.06.1"); },
       "2025.06.10", true},
      {"an empty marker over an empty file", [](const fs::path& at) { test::write_file(at, ""); },
       "", false},
  };
  for (const auto& row : rows) {
    test::TempDir instance;
    const fs::path marker = instance / ".velmoran-manifest.json";
    row.before(marker);
    // Times are set back only when a file exists; a marker that is still missing counts as changed
    // through changed_since_long_ago.
    if (fs::exists(marker)) {
      const timespec times[2] = {LONG_AGO, LONG_AGO};
      ASSERT_EQ(::utimensat(AT_FDCWD, marker.c_str(), times, 0), 0) << row.name;
    }
    EXPECT_EQ(write_marker_file(marker, row.bytes), Status()) << row.name;
    EXPECT_EQ(test::read_file(marker), row.bytes) << row.name;
    EXPECT_EQ(changed_since_long_ago(marker), row.rewritten) << row.name;
  }
}

TEST(MarkerFile, AFolderInItsPlaceIsAnError) {
  test::TempDir instance;
  fs::create_directories(instance / ".velmoran-installed.json");
  const Status written = write_marker_file(instance / ".velmoran-installed.json", "{}");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Ошибка файлов сборки: ")) << written.error();
}

}  // namespace
}  // namespace velmoran::game
