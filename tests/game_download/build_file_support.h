// What the build-file tests share: a scripted HTTPS server with the test's own authority, an
// instance folder with a real GameContext, and files of known content.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "game/build_file.h"
#include "game/manifest.h"
#include "client_limits.h"
#include "https_file_server.h"
#include "game/game_context.h"
#include "common/identity.h"
#include "net/download_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace velmoran::test {

using namespace std::chrono_literals;

// 5,000 bytes that differ from one position to the next, so a piece in the wrong place shows.
inline std::string build_content(std::size_t size = 5000) {
  std::string bytes;
  bytes.reserve(size);
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 31 + i / 251) % 256);
  return bytes;
}

inline std::string sha256_of(const TempDir& folder, const std::string& bytes) {
  const auto file = folder / "digest-input";
  write_file(file, bytes);
  auto digest = game::file_digest(file, "sha256");
  std::filesystem::remove(file);
  if (!digest) throw std::runtime_error(digest.error());
  return *digest;
}

// One server for a whole test suite; each case rewrites its routes.
class BuildServer {
 public:
  BuildServer() {
    if (!net::init_network()) throw std::runtime_error("no network set-up");
    make_test_pki(folder_.path());
    server_ = std::make_unique<HttpsFileServer>(folder_.path(), folder_.path());
  }

  HttpsFileServer& server() { return *server_; }
  const TempDir& folder() const { return folder_; }
  std::string roots() const { return read_file(folder_ / "ca.pem"); }

  // A file the server may serve, written into the server's folder.
  std::string serve_file(const std::string& name, const std::string& bytes) {
    write_file(folder_ / name, bytes);
    return (folder_ / name).string();
  }

  net::DownloadSettings settings(std::chrono::milliseconds pause = 1ms,
                                 const ClientLimits& limits = GENEROUS_LIMITS) const {
    net::DownloadSettings settings;
    settings.user_agent = std::string(DOWNLOAD_USER_AGENT);
    settings.trusted_roots_pem = roots();
    limits.apply_to(settings);
    settings.retry_pauses = {pause, pause, pause, pause};
    return settings;
  }

 private:
  TempDir folder_;
  std::unique_ptr<HttpsFileServer> server_;
};

// A settings folder with its instance folder and game context, the status in its file phase.
class Instance {
 public:
  Instance(const net::DownloadSettings& settings, uint64_t total, uint64_t already_completed) {
    auto game = game::create_game_context(folder_.path(), settings);
    if (!game) throw std::runtime_error(game.error());
    game_ = std::move(*game);
    game_.status->begin_files("1.0", total);
    uint64_t reported = 0;
    game_.status->advance_progress(reported, already_completed);
  }

  const game::GameContext& game() const { return game_; }
  std::filesystem::path operator/(const std::string& relative) const {
    return game_.instance_folder / relative;
  }
  uint64_t completed() const { return game_.status->snapshot().completed; }

 private:
  TempDir folder_;
  game::GameContext game_;
};

inline game::PackFile pack_file(std::string path, std::string url, uint64_t size, std::string hash) {
  game::PackFile file;
  file.path = std::move(path);
  file.url = std::move(url);
  file.size = size;
  file.hash = std::move(hash);
  file.algorithm = "sha256";
  file.platform = "all";
  return file;
}

inline std::optional<std::string> content_if_file(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return read_file(path);
}

// Root reads and writes files whatever their modes say. For cases that need the system to
// refuse, the calling thread gives up the two capabilities that override file modes while this
// object lives. Capabilities belong to a thread, and the transfer loop runs on the caller's.
class FileModesApply {
 public:
  FileModesApply() {
    if (syscall(SYS_capget, &header_, saved_) != 0) throw std::runtime_error("capget failed");
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (syscall(SYS_capset, &header_, reduced) != 0) throw std::runtime_error("capset failed");
  }
  ~FileModesApply() { syscall(SYS_capset, &header_, saved_); }
  FileModesApply(const FileModesApply&) = delete;
  FileModesApply& operator=(const FileModesApply&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

}  // namespace velmoran::test
