// The libcurl set-up that both HTTPS clients share: a share handle with locks of its own, and
// the TLS trust of an easy handle (only the given roots, and never a key-log file).
// A CurlShare is made once and then used by any thread (its locks guard the shared data);
// trust_only is called on the thread that owns the easy handle.
#pragma once

#include <curl/curl.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

namespace velmoran::net {

class CurlShare {
 public:
  // A share handle that shares each of `data` between the easy handles that use it.
  static Result<std::unique_ptr<CurlShare>> create(std::initializer_list<curl_lock_data> data);
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return handle_; }

 private:
  CurlShare() = default;
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* handle_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Makes `easy` trust the certificates of `roots_pem` alone and check the peer and its name.
// With copy false the text must outlive every transfer of the handle. False when libcurl
// refuses an option.
bool trust_only(CURL* easy, const std::string& roots_pem, bool copy);

}  // namespace velmoran::net
