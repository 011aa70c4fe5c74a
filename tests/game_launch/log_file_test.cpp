// The game log's open: whatever sits at its name, only a regular file of its own is emptied and
// written; a link there is never followed, so the file it points to keeps its bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/process.h"
#include "temp_dir.h"

namespace velmoran::test {
namespace {

namespace fs = std::filesystem;

const std::string KEPT = "bytes of another file\n";

struct LogCase {
  std::string what;
  std::function<void(const TempDir&)> put_in_place;  // what the log's name holds before
  int error = 0;                                      // 0: opened
};

TEST(GameLogFile, OnlyARegularFileIsEmptiedAndWritten) {
  const std::vector<LogCase> cases = {
      {"nothing", [](const TempDir&) {}, 0},
      {"an old log", [](const TempDir& dir) { write_file(dir / "latest.log", "old run\n"); }, 0},
      {"a link to a file",
       [](const TempDir& dir) { fs::create_symlink(dir / "elsewhere", dir / "latest.log"); },
       ELOOP},
      {"a link to nowhere",
       [](const TempDir& dir) { fs::create_symlink(dir / "missing", dir / "latest.log"); },
       ELOOP},
      {"a folder", [](const TempDir& dir) { fs::create_directory(dir / "latest.log"); }, EISDIR},
      // No reader: an open that waited for one would hold the launch for ever.
      {"a FIFO",
       [](const TempDir& dir) { ASSERT_EQ(mkfifo((dir / "latest.log").c_str(), 0644), 0); },
       ENXIO},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const TempDir dir;
    write_file(dir / "elsewhere", KEPT);
    row.put_in_place(dir);

    auto log = os::open_log_file(dir / "latest.log");
    EXPECT_EQ(read_file(dir / "elsewhere"), KEPT);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    if (row.error != 0) {
      ASSERT_FALSE(log.has_value());
      EXPECT_EQ(log.error().value(), row.error);
      continue;
    }
    ASSERT_TRUE(log.has_value()) << log.error().message();
    EXPECT_EQ(read_file(dir / "latest.log"), "");
    ASSERT_EQ(write(log->get(), "new run\n", 8), 8);
    EXPECT_EQ(read_file(dir / "latest.log"), "new run\n");
    EXPECT_EQ(fs::status(dir / "latest.log").type(), fs::file_type::regular);
  }
}

}  // namespace
}  // namespace velmoran::test
