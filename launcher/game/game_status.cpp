/*
 * Keeps one GameStatus behind a mutex so any thread can write it, and turns copies of it into the
 * JSON the page reads. Writers call set, begin_files and advance_progress; readers take a copy
 * with snapshot and pass it to game_status_to_value, so no lock is held while serialising.
 */
#include "game/game_status.h"

#include <limits>

namespace velmoran::game {

std::string_view phase_name(GamePhase phase) {
  switch (phase) {
    case GamePhase::missing: return "missing";
    case GamePhase::checking: return "checking";
    case GamePhase::installing: return "installing";
    case GamePhase::ready: return "ready";
    case GamePhase::starting: return "starting";
    case GamePhase::running: return "running";
    case GamePhase::error: return "error";
  }
  return "error";
}

void SharedGameStatus::set(GamePhase phase, std::string_view message) {
  // The text is copied before locking; after the swap the old message lives in copy and is freed
  // once the lock is released.
  std::string copy(message);
  std::lock_guard lock(mutex_);
  status_.phase = phase;
  status_.message.swap(copy);
}

void SharedGameStatus::begin_files(std::string_view version, uint64_t total) {
  std::string copy(version);
  std::lock_guard lock(mutex_);
  status_.version = std::move(copy);
  status_.completed = 0;
  status_.total = total;
}

void SharedGameStatus::advance_progress(uint64_t& last_reported, uint64_t new_value) {
  std::lock_guard lock(mutex_);
  uint64_t& completed = status_.completed;
  if (new_value >= last_reported) {
    const uint64_t growth = new_value - last_reported;
    const uint64_t room = std::numeric_limits<uint64_t>::max() - completed;
    // Saturates instead of wrapping: with completed 100, total 150, last_reported 30 and new_value
    // 90, growth is 60 and completed becomes min(160, 150) = 150.
    const uint64_t grown = growth > room ? std::numeric_limits<uint64_t>::max() : completed + growth;
    completed = std::min(grown, status_.total);
  } else {
    const uint64_t shrink = last_reported - new_value;
    // Floors at zero: completed 40 with a shrink of 90 gives 0.
    completed = shrink > completed ? 0 : completed - shrink;
  }
  last_reported = new_value;
}

GameStatus SharedGameStatus::snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

nlohmann::json game_status_to_value(const GameStatus& status) {
  nlohmann::json value = nlohmann::json::object();
  value["phase"] = phase_name(status.phase);
  value["message"] = status.message;
  value["completed"] = status.completed;
  value["total"] = status.total;
  value["version"] = status.version ? nlohmann::json(*status.version) : nlohmann::json(nullptr);
  return value;
}

}  // namespace velmoran::game
