// The HTTPS client for build files: one per process, shared by every download. It speaks https
// only (requests and redirects), trusts only the roots it was given, follows at most 10
// redirects, keeps no cookies and limits connecting and every wait for data. The transfers
// themselves run in a TransferEngine (transfer_engine.h).
// Thread-safe: the settings never change after creation, and the connection cache and the TLS
// sessions are curl share handles guarded by their own locks.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "common/result.h"

namespace velmoran::net {

class CurlShare;

using RetryPauses = std::array<std::chrono::milliseconds, 4>;
// The pauses a release build waits before attempts 2 to 5; only the test build shortens them.
inline constexpr RetryPauses DOWNLOAD_RETRY_PAUSES{
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8)};

// The release's limits for connecting and for each wait for data (see DownloadSettings).
inline constexpr std::chrono::milliseconds DOWNLOAD_CONNECT_TIMEOUT = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds DOWNLOAD_READ_TIMEOUT = std::chrono::seconds(30);

struct DownloadSettings {
  std::string user_agent;
  // The only root certificates trusted (PEM); the system's certificate store is never read.
  std::string trusted_roots_pem;
  std::chrono::milliseconds connect_timeout = DOWNLOAD_CONNECT_TIMEOUT;
  // Waiting longer than this for the response or for the next piece of its body fails the
  // request; the transfer as a whole has no limit.
  std::chrono::milliseconds read_timeout = DOWNLOAD_READ_TIMEOUT;
  long max_redirects = 10;
  // Pauses before attempts 2 to 5 of a build download; their number fixes the attempts.
  RetryPauses retry_pauses = DOWNLOAD_RETRY_PAUSES;
};

class DownloadClient {
 public:
  // Fails when libcurl refuses any part of the configuration (for example a libcurl without
  // https), so that a client that exists can always make requests.
  static Result<std::shared_ptr<DownloadClient>> create(DownloadSettings settings);
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  const DownloadSettings& settings() const { return settings_; }

  // Where a transfer finds its connections: in the client's cache, shared by the transfers of
  // one thread at a time, or in the cache of the loop that drives it (a loop that runs beside
  // others: libcurl cannot share connections between threads at the same time). TLS sessions
  // and resolved names are shared either way.
  enum class Connections { shared, loop_own };

  // Applies the client's fixed options to a fresh curl easy handle (CURL*): identity, https
  // only, certificates, limits, redirects, and the shared caches. False when libcurl refuses
  // one of them.
  bool configure(void* easy_handle, Connections connections = Connections::shared) const;

 private:
  explicit DownloadClient(DownloadSettings settings);

  DownloadSettings settings_;
  std::unique_ptr<CurlShare> share_;           // connections, TLS sessions, names
  std::unique_ptr<CurlShare> sessions_share_;  // TLS sessions and names only
};

// Once per process, before any other thread starts: libcurl's global set-up.
bool init_network();

}  // namespace velmoran::net
