// The one status of the game client that installs, checks and launches report into and that the
// page polls. Any thread: every operation holds the status mutex only to copy or replace fields.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmoran::game {

enum class GamePhase { missing, checking, installing, ready, starting, running, error };

std::string_view phase_name(GamePhase phase);

struct GameStatus {
  GamePhase phase = GamePhase::missing;
  std::string message;
  std::optional<std::string> version;  // the build's version, once a manifest has been read
  uint64_t completed = 0;              // bytes of build files counted as done
  uint64_t total = 0;                  // bytes of all build files chosen for this machine
};

// GameStatus behind its mutex, shared by reference count between whatever runs an install, its
// download jobs and the headless progress thread.
class SharedGameStatus {
 public:
  explicit SharedGameStatus(GameStatus initial) : status_(std::move(initial)) {}

  // Replaces phase and message; version and the counters stay as they are.
  void set(GamePhase phase, std::string_view message);

  // Starts the file phase of a synchronisation: its version, completed 0, its total.
  void begin_files(std::string_view version, uint64_t total);

  // Moves `completed` by the difference between new_value and last_reported, never below 0
  // and, when growing, never above `total`; then last_reported = new_value. A job that reports
  // 0 takes its whole contribution back.
  void advance_progress(uint64_t& last_reported, uint64_t new_value);

  GameStatus snapshot() const;

 private:
  mutable std::mutex mutex_;
  GameStatus status_;
};

// The status as the page receives it: five members, "version" null when there is none.
nlohmann::json game_status_to_value(const GameStatus& status);

}  // namespace velmoran::game
