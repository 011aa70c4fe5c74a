#include "net/download_client.h"

#include <curl/curl.h>

#include "net/curl_setup.h"

namespace velmoran::net {

bool init_network() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

DownloadClient::DownloadClient(DownloadSettings settings) : settings_(std::move(settings)) {}

DownloadClient::~DownloadClient() = default;

Result<std::shared_ptr<DownloadClient>> DownloadClient::create(DownloadSettings settings) {
  std::shared_ptr<DownloadClient> client(new DownloadClient(std::move(settings)));
  auto share = CurlShare::create(
      {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS});
  if (!share) return fail(share.error());
  client->share_ = std::move(*share);
  auto sessions_share = CurlShare::create({CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS});
  if (!sessions_share) return fail(sessions_share.error());
  client->sessions_share_ = std::move(*sessions_share);

  // Try the options once on a handle of our own, so that a refusal shows now and not at the
  // first download.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return fail("curl_easy_init failed");
  const bool configured = client->configure(probe);
  curl_easy_cleanup(probe);
  if (!configured) return fail("curl_easy_setopt failed");
  return client;
}

bool DownloadClient::configure(void* easy_handle, Connections connections) const {
  CURL* easy = static_cast<CURL*>(easy_handle);
  const auto ms = [](std::chrono::milliseconds value) { return static_cast<long>(value.count()); };
  const CurlShare& share = connections == Connections::shared ? *share_ : *sessions_share_;
  return curl_easy_setopt(easy, CURLOPT_SHARE, share.handle()) == CURLE_OK &&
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
         // The roots stay owned by this client, which every transfer keeps alive, so libcurl
         // need not copy the bundle for each request.
         trust_only(easy, settings_.trusted_roots_pem, /*copy=*/false);
}

}  // namespace velmoran::net
