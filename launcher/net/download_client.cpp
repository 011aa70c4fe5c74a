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
  const bool shared =
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ShareLocks::lock) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_USERDATA, client->locks_.get()) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  if (!shared) return fail("curl_share_setopt failed");

  // Try the options once on a handle of our own, so that a refusal shows now and not at the
  // first download.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return fail("curl_easy_init failed");
  const bool configured = client->configure(probe);
  curl_easy_cleanup(probe);
  if (!configured) return fail("curl_easy_setopt failed");
  return client;
}

bool DownloadClient::configure(void* easy_handle) const {
  CURL* easy = static_cast<CURL*>(easy_handle);
  // The roots stay owned by this client, which every transfer keeps alive, so libcurl need not
  // copy the bundle for each request.
  curl_blob roots{};
  roots.data = const_cast<char*>(settings_.trusted_roots_pem.data());
  roots.len = settings_.trusted_roots_pem.size();
  roots.flags = CURL_BLOB_NOCOPY;
  const auto ms = [](std::chrono::milliseconds value) { return static_cast<long>(value.count()); };
  return curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(share_)) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         // Through an HTTP proxy the proxy's own "200 Connection established" head would
         // otherwise reach the header callback as if it were the server's answer.
         curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings_.max_redirects) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms(settings_.connect_timeout)) ==
             CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
         // The blob alone does not shut out the system store: libcurl would still load its
         // compiled-in bundle and folder beside it.
         curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
}

}  // namespace velmoran::net
