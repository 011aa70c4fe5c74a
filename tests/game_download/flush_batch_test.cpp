// Verified files flushed together and then moved into place: each file of a batch gets its own
// verdict, one that cannot be moved fails alone with its message and leaves its partial file,
// and a batch handed to the batch's thread is delivered in full before the batch goes.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/flush_batch.h"
#include "os/file_io.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;

struct Placed {
  std::string path;
  bool target_is_folder = false;  // a non-empty folder where the file should go
  std::string message_start;      // empty: done
};

VerifiedFile verified(const fs::path& folder, const Placed& row) {
  const fs::path partial = folder / (row.path + ".part");
  auto file = os::open_file(partial, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_TRUE(file.has_value());
  EXPECT_TRUE(os::write_all(file->get(), "bytes of " + row.path).has_value());
  if (row.target_is_folder) fs::create_directories(folder / row.path / "inside");
  return VerifiedFile{partial, folder / row.path, row.path, std::make_shared<net::LaterVerdict>()};
}

os::UniqueFd folder_descriptor(const fs::path& folder) {
  auto opened = os::open_file(folder, O_RDONLY | O_DIRECTORY);
  EXPECT_TRUE(opened.has_value());
  return opened ? std::move(*opened) : os::UniqueFd();
}

std::string content_of(const fs::path& file) {
  std::string text;
  if (auto read = os::read_whole_file(file)) text = *read;
  return text;
}

TEST(FlushBatch, EachFileOfABatchGetsItsOwnVerdict) {
  const Placed rows[] = {{"a", false, ""},
                         {"b", true, "Не удалось сохранить b: "},
                         {"c", false, ""}};
  for (const bool on_its_thread : {false, true}) {
    SCOPED_TRACE(on_its_thread ? "through the batch's thread" : "one batch at once");
    test::TempDir folder;
    std::deque<VerifiedFile> batch;
    std::vector<std::shared_ptr<net::LaterVerdict>> verdicts;
    for (const Placed& row : rows) {
      batch.push_back(verified(folder.path(), row));
      verdicts.push_back(batch.back().verdict);
    }
    if (on_its_thread) {
      FlushBatch flusher(folder_descriptor(folder.path()));
      for (auto& file : batch) flusher.add(std::move(file));
    } else {
      flush_and_place(std::move(batch), folder_descriptor(folder.path()).get());
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const Placed& row = rows[i];
      SCOPED_TRACE(row.path);
      auto verdict = verdicts[i]->take();
      ASSERT_TRUE(verdict.has_value()) << "no verdict delivered";
      if (row.message_start.empty()) {
        EXPECT_EQ(verdict->kind(), net::Verdict::Kind::done) << verdict->text();
        EXPECT_EQ(content_of(folder.path() / row.path), "bytes of " + row.path);
        EXPECT_FALSE(fs::exists(folder.path() / (row.path + ".part")));
      } else {
        EXPECT_EQ(verdict->kind(), net::Verdict::Kind::abort);
        EXPECT_TRUE(verdict->text().starts_with(row.message_start)) << verdict->text();
        EXPECT_EQ(content_of(folder.path() / (row.path + ".part")), "bytes of " + row.path);
        EXPECT_TRUE(fs::is_directory(folder.path() / row.path / "inside"));
      }
    }
  }
}

}  // namespace
}  // namespace velmoran::game
