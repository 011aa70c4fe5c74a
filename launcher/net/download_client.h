// The HTTPS client for build files: one per process, shared by every download. It trusts only
// the build's root bundle, speaks https only, follows at most 10 redirects and keeps no cookies.
// Thread-safe: its connection cache is a curl share handle guarded by its own locks.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "common/result.h"

namespace velmoran::net {

using namespace std::chrono_literals;

struct DownloadSettings {
  std::string user_agent;
  std::string trusted_roots_pem;
  std::chrono::milliseconds connect_timeout = 15s;
  // Waiting longer than this for the response or for the next piece of its body fails the
  // request; the transfer as a whole has no limit.
  std::chrono::milliseconds read_timeout = 30s;
  long max_redirects = 10;
  // Pauses before attempts 2 to 5 of a build download.
  std::array<std::chrono::milliseconds, 4> retry_pauses{1s, 2s, 4s, 8s};
};

class DownloadClient {
 public:
  static Result<std::shared_ptr<DownloadClient>> create(DownloadSettings settings);
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  const DownloadSettings& settings() const { return settings_; }

  // The curl share handle (CURLSH*) that every transfer of this client joins.
  void* share_handle() const { return share_; }

 private:
  struct ShareLocks;
  explicit DownloadClient(DownloadSettings settings);

  DownloadSettings settings_;
  std::unique_ptr<ShareLocks> locks_;
  void* share_ = nullptr;
};

// Once per process, before any other thread starts: libcurl's global set-up.
bool init_network();

}  // namespace velmoran::net
