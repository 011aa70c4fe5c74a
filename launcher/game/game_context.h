// The game side's shared record: the instance folder, the status, the operation lock and the
// client for build files. Built once per process; copies share everything but the path.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.h"
#include "game/game_status.h"
#include "net/download_client.h"

namespace velmoran::game {

// Keeps installs and launches from overlapping. Only ever tried, never waited for, so a second
// install or launch is refused at once. An atomic flag: std::mutex::try_lock may fail
// spuriously and must be released by the thread that took it.
class OperationLock {
 public:
  class Guard {
   public:
    explicit Guard(OperationLock& lock) : lock_(&lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->held_.clear(std::memory_order_release);
    }

   private:
    OperationLock* lock_;
  };

  std::optional<Guard> try_lock() {
    if (held_.test_and_set(std::memory_order_acquire)) return std::nullopt;
    return Guard(*this);
  }

 private:
  std::atomic_flag held_;
};

struct GameContext {
  std::filesystem::path instance_folder;  // instance_folder_in(<settings folder>)
  std::shared_ptr<SharedGameStatus> status;
  std::shared_ptr<OperationLock> operation_lock;
  std::shared_ptr<net::DownloadClient> download_client;
};

// The game's instance folder inside the launcher's settings folder.
std::filesystem::path instance_folder_in(const std::filesystem::path& settings_folder);

inline constexpr std::string_view INSTALLED_MARKER = ".velmoran-installed.json";

// The context of every file-system error of the build: "<this>: <system text> (os error N)".
inline constexpr std::string_view BUILD_FILES_ERROR = "Ошибка файлов сборки";

// Creates the instance folder, starts the status at "ready" when the installed marker is a
// regular file (else "missing"), and builds the download client.
Result<GameContext> create_game_context(const std::filesystem::path& settings_folder,
                                        const net::DownloadSettings& download_settings);

}  // namespace velmoran::game
