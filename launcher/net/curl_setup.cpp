#include "net/curl_setup.h"

#include <openssl/ssl.h>

namespace velmoran::net {
namespace {

// libcurl hands every connection's TLS secrets to the file that SSLKEYLOGFILE names; with them a
// capture of the traffic shows the session's cookies, the posted password and what was
// downloaded. The launcher's connections never write them, whatever the environment says.
CURLcode without_key_log(CURL*, void* ssl_context, void*) {
  SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(ssl_context), nullptr);
  return CURLE_OK;
}

}  // namespace

Result<std::unique_ptr<CurlShare>> CurlShare::create(std::initializer_list<curl_lock_data> data) {
  std::unique_ptr<CurlShare> share(new CurlShare());
  share->handle_ = curl_share_init();
  if (share->handle_ == nullptr) return fail("curl_share_init failed");
  bool shared =
      curl_share_setopt(share->handle_, CURLSHOPT_LOCKFUNC, &CurlShare::lock) == CURLSHE_OK &&
      curl_share_setopt(share->handle_, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock) == CURLSHE_OK &&
      curl_share_setopt(share->handle_, CURLSHOPT_USERDATA, share.get()) == CURLSHE_OK;
  for (const curl_lock_data kind : data) {
    shared = shared && curl_share_setopt(share->handle_, CURLSHOPT_SHARE, kind) == CURLSHE_OK;
  }
  if (!shared) return fail("curl_share_setopt failed");
  return share;
}

CurlShare::~CurlShare() {
  if (handle_ != nullptr) curl_share_cleanup(handle_);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CurlShare*>(self)->mutexes_[data].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->mutexes_[data].unlock();
}

bool trust_only(CURL* easy, const std::string& roots_pem, bool copy) {
  curl_blob roots{};
  roots.data = const_cast<char*>(roots_pem.data());
  roots.len = roots_pem.size();
  roots.flags = copy ? CURL_BLOB_COPY : CURL_BLOB_NOCOPY;
  return curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
         // The blob alone does not shut out the system store: libcurl would still load its
         // compiled-in bundle and folder beside it.
         curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &without_key_log) == CURLE_OK;
}

}  // namespace velmoran::net
