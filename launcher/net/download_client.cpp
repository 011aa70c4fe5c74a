#include "net/download_client.h"

#include <curl/curl.h>

#include <mutex>

namespace velmoran::net {

struct DownloadClient::ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ShareLocks*>(self)->mutexes[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ShareLocks*>(self)->mutexes[data].unlock();
  }
};

bool init_network() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

DownloadClient::DownloadClient(DownloadSettings settings)
    : settings_(std::move(settings)), locks_(std::make_unique<ShareLocks>()) {}

DownloadClient::~DownloadClient() {
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

Result<std::shared_ptr<DownloadClient>> DownloadClient::create(DownloadSettings settings) {
  std::shared_ptr<DownloadClient> client(new DownloadClient(std::move(settings)));
  CURLSH* share = curl_share_init();
  if (share == nullptr) return fail("curl_share_init failed");
  client->share_ = share;
  const bool configured =
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ShareLocks::lock) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_USERDATA, client->locks_.get()) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  if (!configured) return fail("curl_share_setopt failed");
  return client;
}

}  // namespace velmoran::net
