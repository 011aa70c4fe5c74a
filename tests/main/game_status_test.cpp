/*
 * Tests the shared game status and its context. advance_progress turns one file's byte count into
 * a change of the overall completed count. set replaces only the phase and message, and the status
 * serialises to a sorted five-member object. create_game_context takes its starting phase from the
 * installed marker, and OperationLock admits one holder at a time.
 */
#include <gtest/gtest.h>

#include "game/game_context.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

TEST(AdvanceProgress, Table) {
  constexpr uint64_t MAX = UINT64_MAX;
  struct Row {
    uint64_t total, completed, last, next, want_completed;
  };
  // When next is not below last, completed grows by next - last, saturating, and is then capped at
  // total; otherwise it shrinks by last - next with a floor of 0. For example, 90 + (50 - 10) =
  // 130 is capped to 100.
  const Row rows[] = {
      {100, 90, 10, 50, 100},   // capped at total
      {100, 5, 30, 0, 0},       // a failed attempt takes more back than there is: floor at 0
      {100, 40, 30, 0, 10},     // takes the file's contribution back
      {0, 0, 0, 500, 0},        // total 0 keeps completed at 0
      {100, 20, 10, 10, 20},    // no change
      {MAX, MAX - 1, 0, 5, MAX},          // the sum saturates before the comparison
      {MAX, 7, 0, MAX, MAX},              // 2^64 - 1 in one step
      {50, 70, 0, 0, 50},                 // a report of no growth still compares with total
      {50, 70, 30, 10, 50},               // decrease is not compared with total
  };
  for (const auto& row : rows) {
    GameStatus initial;
    initial.total = row.total;
    initial.completed = row.completed;
    SharedGameStatus status(initial);
    uint64_t last = row.last;
    status.advance_progress(last, row.next);
    EXPECT_EQ(status.snapshot().completed, row.want_completed)
        << row.total << " " << row.completed << " " << row.last << " " << row.next;
    // last is left equal to next, so the next report for the same file counts only its new bytes.
    EXPECT_EQ(last, row.next);
  }
}

TEST(GameStatus, SetKeepsVersionAndCounters) {
  SharedGameStatus status(GameStatus{});
  // begin_files sets the version and total; the later set must keep both, along with the 400
  // completed.
  status.begin_files("1.2.3", 1000);
  uint64_t last = 0;
  status.advance_progress(last, 400);
  status.set(GamePhase::error, "Сбой.");
  const auto s = status.snapshot();
  EXPECT_EQ(s.phase, GamePhase::error);
  EXPECT_EQ(s.message, "Сбой.");
  EXPECT_EQ(s.version, "1.2.3");
  EXPECT_EQ(s.completed, 400u);
  EXPECT_EQ(s.total, 1000u);
}

TEST(GameStatus, ValueHasFiveMembersInByteOrder) {
  GameStatus s;
  s.phase = GamePhase::installing;
  s.message = "Загрузка";
  s.completed = 3;
  s.total = 9;
  // dump writes members in byte order, not declaration order, and an absent version appears as
  // null.
  EXPECT_EQ(game_status_to_value(s).dump(),
            R"({"completed":3,"message":"Загрузка","phase":"installing","total":9,"version":null})");
  s.version = "26.2";
  EXPECT_EQ(game_status_to_value(s)["version"], "26.2");
}

TEST(GameContext, InitialStatusFollowsTheInstalledMarker) {
  struct Row {
    const char* why;
    int marker;  // 0 none, 1 empty file, 2 folder, 3 link to a file
    GamePhase phase;
    const char* message;
  };
  const Row rows[] = {
      {"fresh folder", 0, GamePhase::missing, "Установи клиент мини-игр."},
      {"empty marker file", 1, GamePhase::ready, "Сборка готова к запуску."},
      {"marker is a folder", 2, GamePhase::missing, "Установи клиент мини-игр."},
      {"marker links to a file", 3, GamePhase::ready, "Сборка готова к запуску."},
  };
  // Only a marker that resolves to a regular file means ready, whatever it holds; a folder at that
  // name counts as missing.
  for (const auto& row : rows) {
    test::TempDir dir;
    const auto marker = dir / "instances/minigame/.velmoran-installed.json";
    std::filesystem::create_directories(marker.parent_path());
    if (row.marker == 1) test::write_file(marker, "");
    if (row.marker == 2) std::filesystem::create_directories(marker);
    if (row.marker == 3) {
      test::write_file(dir / "target", "{}");
      std::filesystem::create_symlink(dir / "target", marker);
    }
    auto game = create_game_context(dir.path(), net::DownloadSettings{});
    ASSERT_TRUE(game) << game.error();
    const auto s = game->status->snapshot();
    EXPECT_EQ(s.phase, row.phase) << row.why;
    EXPECT_EQ(s.message, row.message) << row.why;
    // In every row the new status has no version and 0 / 0 progress.
    EXPECT_FALSE(s.version) << row.why;
    EXPECT_EQ(s.completed, 0u);
    EXPECT_EQ(s.total, 0u);
  }
}

TEST(GameContext, UncreatableInstanceFolder) {
  test::TempDir dir;
  // A regular file named instances blocks the instance folder; the message may carry errno 17 or
  // 20, depending on which call meets the file.
  test::write_file(dir / "instances", "not a folder");
  auto game = create_game_context(dir.path(), net::DownloadSettings{});
  ASSERT_FALSE(game);
  EXPECT_TRUE(game.error().starts_with("Ошибка файлов сборки: ")) << game.error();
  EXPECT_TRUE(game.error().ends_with(" (os error 17)") || game.error().ends_with(" (os error 20)"))
      << game.error();
}

TEST(OperationLock, OneHolderAtATime) {
  OperationLock lock;
  // try_lock yields a holder that tests true; the lock is free again only once that holder is
  // reset.
  auto first = lock.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(lock.try_lock());
  first.reset();
  EXPECT_TRUE(lock.try_lock());
}

}  // namespace
}  // namespace velmoran::game
