// The HTTPS client under the website session: one exchange per call, nothing followed on its
// own. It keeps the session's cookies in memory (a curl share handle that lives and dies with
// this object), trusts only the given root bundle, sends no Accept-Encoding and hands bodies on
// exactly as sent, piece by piece, so the caller can count and refuse them as they arrive.
//
// Threads: any worker thread; never the window's thread (exchange blocks until the answer is
// read). Exchanges may overlap: the share handle guards the cookie store with its own mutexes.
// The website session's lock is what keeps the launcher's conversations from interleaving.
#pragma once

#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velmoran::net {

class CurlShare;

struct SiteClientSettings {
  std::string user_agent;
  std::string trusted_roots_pem;
  // One limit for the whole exchange, from connecting to the last byte of the body.
  std::chrono::milliseconds request_timeout{20000};
};

struct HeaderField {
  std::string name;
  std::string value;  // the bytes as sent, without the blanks around them
};

struct SiteResponseHead {
  long status = 0;
  std::vector<HeaderField> fields;  // in the order received

  // The value of the first field with this name (names compare ASCII case-insensitively).
  const std::string* first(std::string_view name) const;
  // The first Content-Length when it reads as an unsigned 64-bit decimal number with an
  // optional leading "+"; any other value (letters, a minus, blanks, too many digits) counts as
  // none, and then only the bytes that arrive count.
  std::optional<std::uint64_t> declared_length() const;
};

struct SiteHttpRequest {
  std::string url;                       // absolute https address
  std::vector<HeaderField> headers;      // sent in addition to the client's own
  std::optional<std::string> post_body;  // a POST with this body when present, else a GET
};

// What the caller decides after each part of the answer. `stop` ends the exchange at once: the
// rest of the answer is never waited for and the connection is dropped.
enum class Flow { go_on, stop };

class ResponseReader {
 public:
  // Called once with the final head (informational 1xx heads are skipped), after every field of
  // it, Set-Cookie included, has been taken in by the cookie store.
  virtual Flow on_head(const SiteResponseHead& head) = 0;
  virtual Flow on_body(std::string_view piece) = 0;

 protected:
  ~ResponseReader() = default;
};

enum class ExchangeEnd {
  finished,     // the whole answer was read
  stopped,      // the reader said stop
  no_answer,    // no connection, TLS failure, time limit or a broken head
  body_broken,  // the head came, the body did not arrive whole (cut off, time limit)
};

class SiteClient {
 public:
  static Result<std::unique_ptr<SiteClient>> create(SiteClientSettings settings);
  ~SiteClient();
  SiteClient(const SiteClient&) = delete;
  SiteClient& operator=(const SiteClient&) = delete;

  ExchangeEnd exchange(const SiteHttpRequest& request, ResponseReader& reader) const;

 private:
  explicit SiteClient(SiteClientSettings settings);

  SiteClientSettings settings_;
  std::unique_ptr<CurlShare> share_;
};

}  // namespace velmoran::net
