// The refusals of an install and the status it leaves: a second operation is refused while one
// holds the lock, an install is refused while the game runs, and a failed run leaves "error"
// with its message and frees the lock for the next attempt.
#include <gtest/gtest.h>

#include "game/game_context.h"
#include "game/sync.h"
#include "net/download_client.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

// No request is ever made: every address here is refused before anything is sent.
SyncSettings refused_addresses() {
  SyncSettings settings;
  settings.manifest_url = "http://127.0.0.1:9/downloads/minigame/manifest.json";
  settings.signature_url = settings.manifest_url + ".sig";
  return settings;
}

class InstallGame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(net::init_network()); }

  void SetUp() override {
    auto made = create_game_context(settings_.path(), net::DownloadSettings{});
    ASSERT_TRUE(made.has_value()) << made.error();
    game_ = std::move(*made);
  }

  test::TempDir settings_;
  GameContext game_;
};

TEST_F(InstallGame, RefusedWhileAnotherOperationHoldsTheLock) {
  const GameStatus before = game_.status->snapshot();
  {
    const auto held = game_.operation_lock->try_lock();
    ASSERT_TRUE(held.has_value());
    const auto refused = install_game(game_, Preferences{}, refused_addresses());
    EXPECT_EQ(refused ? std::string("installed") : refused.error(), "Клиент уже занят.");
    // The refused call changes nothing that the operation in progress reports.
    EXPECT_EQ(game_.status->snapshot().phase, before.phase);
    EXPECT_EQ(game_.status->snapshot().message, before.message);
  }
  EXPECT_TRUE(game_.operation_lock->try_lock().has_value()) << "the lock was left taken";
}

TEST_F(InstallGame, RefusedWhileTheGameRuns) {
  game_.status->set(GamePhase::running, "Minecraft запущен.");
  const auto refused = install_game(game_, Preferences{}, refused_addresses());
  EXPECT_EQ(refused ? std::string("installed") : refused.error(), "Сначала закрой Minecraft.");
  EXPECT_EQ(game_.status->snapshot().phase, GamePhase::running);
  EXPECT_EQ(game_.status->snapshot().message, "Minecraft запущен.");
  EXPECT_TRUE(game_.operation_lock->try_lock().has_value()) << "the lock was left taken";
}

TEST_F(InstallGame, FailedRunLeavesTheErrorAndFreesTheLock) {
  const std::string message = "Файлы сборки должны загружаться по HTTPS.";
  for (int run = 0; run < 2; ++run) {  // the second run is not refused as busy
    SCOPED_TRACE(run);
    const auto failed = install_game(game_, Preferences{}, refused_addresses());
    EXPECT_EQ(failed ? std::string("installed") : failed.error(), message);
    const GameStatus status = game_.status->snapshot();
    EXPECT_EQ(status.phase, GamePhase::error);
    EXPECT_EQ(status.message, message);
  }
}

// The largest file starts first, so the runtime archive never downloads alone at the end;
// equal sizes keep the manifest's order.
TEST(DownloadOrder, LargestFirstEqualSizesInListOrder) {
  struct Row {
    const char* name;
    std::vector<uint64_t> sizes;
    std::vector<std::size_t> order;
  };
  const Row rows[] = {
      {"nothing selected", {}, {}},
      {"the archive last in the list goes first", {10, 20, 5, 900}, {3, 1, 0, 2}},
      {"equal sizes keep their order", {7, 9, 7, 9, 7}, {1, 3, 0, 2, 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<PackFile> files;
    for (const uint64_t size : row.sizes) {
      PackFile file;
      file.path = "f" + std::to_string(files.size());
      file.size = size;
      files.push_back(file);
    }
    EXPECT_EQ(download_order(files), row.order);
  }
}

}  // namespace
}  // namespace velmoran::game
