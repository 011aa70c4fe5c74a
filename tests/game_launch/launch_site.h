// One game build with a real Java runtime and the stand-in game (make_launch_build.py), served
// over HTTPS on loopback by a server with a test authority, and a launcher's game context for a
// fresh settings folder that trusts only that authority. One test thread uses them; the game and
// its exit watcher run beside it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/sync.h"
#include "game/game_context.h"
#include "temp_dir.h"

namespace velmoran::test {

class HttpsFileServer;

// What the stand-in game wrote about itself (game-report.txt).
struct GameReport {
  int pid = 0;
  std::string working_folder;
  std::vector<std::string> command_line;  // argv as the system holds it, the program first
  std::string certificate;
  std::string key_check;                  // "matches" when the key pairs with the site's
  std::string inherited;                  // VELMORAN_TEST_INHERITED as the game saw it
  std::map<int, std::string> descriptors;  // 0-2 and any pointing at the open marker
};

struct GameControl {
  int exit_code = 0;
  std::string public_key;  // what the site certified (Base64 of the raw key)
  bool hold = false;       // wait at the hold FIFO until the test releases the game
  std::string label;       // printed in the game's output lines
  std::optional<std::filesystem::path> open_marker;
};

// The part that cases can share: the authority, the signed build and the server that serves
// it. Making it costs Python runs and a server start, so a test suite makes one for all its
// cases (each LaunchSite sets the routes afresh).
class LaunchBuild {
 public:
  LaunchBuild();
  ~LaunchBuild();
  LaunchBuild(const LaunchBuild&) = delete;
  LaunchBuild& operator=(const LaunchBuild&) = delete;

  // Serves the build; with `hold_manifest` the next answer to the manifest waits at
  // manifest_fifo() (see LaunchSite::hold_manifest).
  void serve(bool hold_manifest);
  std::filesystem::path manifest_fifo() const { return work_ / "manifest.fifo"; }
  std::string url(std::string_view path) const;
  std::filesystem::path ca_file() const { return pki_ / "ca.pem"; }
  const std::string& build_key() const { return build_key_; }

 private:
  TempDir work_;
  std::filesystem::path pki_;
  std::filesystem::path build_;
  std::unique_ptr<HttpsFileServer> server_;
  std::string build_key_;
};

// One case's launcher: a fresh settings folder against the shared build.
class LaunchSite {
 public:
  explicit LaunchSite(LaunchBuild& build);
  ~LaunchSite();
  LaunchSite(const LaunchSite&) = delete;
  LaunchSite& operator=(const LaunchSite&) = delete;

  // Writes launch-control.properties into the instance folder. With `hold` it also makes the
  // hold FIFO and keeps it open, so the game waits in its read until let_game_go().
  void control(const GameControl& control);
  // Puts one byte into the hold FIFO: the game reads it, prints its lines and exits.
  void let_game_go();
  GameReport report() const;
  // Rewrites only the key the game checks, while it waits at its hold.
  void expect_public_key(const std::string& public_key);
  std::string game_log() const;

  // Makes the next answer to the manifest wait at manifest_fifo() until a FifoWriter on it
  // has been opened (when the server is answering) and closed again.
  void hold_manifest() { build_.serve(true); }
  std::filesystem::path manifest_fifo() const { return build_.manifest_fifo(); }

  game::GameContext& game() { return game_; }
  const game::SyncSettings& sync_settings() const { return sync_; }
  const std::filesystem::path& instance() const { return game_.instance_folder; }
  const std::filesystem::path& work() const { return work_.path(); }

  // Everything the probe program needs to make the same context in another process.
  std::vector<std::string> probe_arguments() const;

 private:
  LaunchBuild& build_;
  TempDir work_;
  game::SyncSettings sync_;
  game::GameContext game_;
  int hold_fd_ = -1;
  std::string control_text_;  // without the public key
};

// The write end of a FIFO: opening waits until the reader has opened it, closing gives the
// reader its end. Both are events the test can wait for without a clock.
class FifoWriter {
 public:
  explicit FifoWriter(const std::filesystem::path& fifo);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  int fd_;
};

// Download settings that trust only the authority in `ca_file`, with short retry pauses.
net::DownloadSettings test_download_settings(const std::filesystem::path& ca_file);

// Polls the shared status until its phase is not `phase` any more and answers it.
game::GameStatus wait_while_phase(const game::SharedGameStatus& status,
                                  game::GamePhase phase);

// The configuration text that carries only the build key, all the synchronisation reads of it.
std::string config_text_with_key(const std::string& key);

}  // namespace velmoran::test
