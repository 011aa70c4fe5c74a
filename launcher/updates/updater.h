// The updater: asks the update endpoint whether a release newer than the running program
// exists, and downloads and checks its package. Nothing here touches the running executable
// (self_install.h does) or keeps the found update (pending_update.h does).
// Threads: check() and download() block the calling worker thread while they drive their one
// transfer; an Updater may be used from one thread at a time and keeps no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "crypto/minisign.h"
#include "net/download_client.h"
#include "updates/release_manifest.h"
#include "updates/release_signature.h"

namespace velmoran::updates {

using namespace std::chrono_literals;

struct UpdaterSettings {
  std::string endpoint;         // https address of latest.json
  std::string pubkey_base64;    // the updater key as the configuration holds it
  std::string current_version;  // the running program's semantic version
  std::string platform{LINUX_PLATFORM};
  std::string trusted_roots_pem;  // the only roots trusted; the system store is never read
  std::string user_agent;
  // Covers the manifest request from connecting to its last byte.
  std::chrono::milliseconds manifest_limit = 120s;
  // A package download that receives no byte for this long ends; it has no other limit.
  std::chrono::milliseconds stall_limit = 60s;
  std::chrono::milliseconds connect_timeout = 15s;
  std::size_t max_manifest_bytes = 64 * 1024;
  std::size_t max_package_bytes = 256 * 1024 * 1024;
};

enum class SetupProblem { bad_endpoint, bad_key, bad_current_version, no_client };

enum class CheckProblem { network, status, too_large, manifest };

enum class DownloadProblem {
  not_https,   // the package's address is not https; nothing was requested
  network,     // the connection failed or broke
  stalled,     // no byte arrived within the stall limit
  status,      // the server answered something other than 200
  too_large,   // the package is larger than the cap
  signature,   // the signature is unreadable or does not hold; see DownloadFailure
};

struct DownloadFailure {
  DownloadProblem problem;
  std::optional<SignatureProblem> signature;  // set when problem is `signature`
};

class Updater {
 public:
  static std::expected<Updater, SetupProblem> create(UpdaterSettings settings);

  // The release for this platform when it is newer than the running version, none when it is
  // not.
  std::expected<std::optional<Release>, CheckProblem> check() const;

  // The package's bytes, only after they passed the signature check.
  std::expected<std::string, DownloadFailure> download(const Release& release) const;

 private:
  Updater(UpdaterSettings settings, crypto::MinisignPublicKey key, SemanticVersion current,
          std::shared_ptr<net::DownloadClient> client);

  UpdaterSettings settings_;
  crypto::MinisignPublicKey key_;
  SemanticVersion current_;
  std::shared_ptr<net::DownloadClient> client_;
};

}  // namespace velmoran::updates
