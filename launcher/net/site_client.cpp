#include "net/site_client.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "common/ascii.h"
#include "net/curl_setup.h"

namespace velmoran::net {

namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

// Follows one exchange through curl's callbacks and hands its parts to the reader.
class Transfer {
 public:
  Transfer(CURL* easy, ResponseReader& reader) : easy_(easy), reader_(reader) {}

  bool head_delivered() const { return head_delivered_; }
  bool stopped() const { return stopped_; }
  // The body reached the length its head declared; the transfer was ended there.
  bool complete() const { return complete_; }
  // The connection closed before the declared length arrived.
  bool cut_short() const { return framed_length_ && received_ < *framed_length_; }

  static std::size_t header_line(char* data, std::size_t size, std::size_t count,
                                 void* self) noexcept {
    const std::size_t length = size * count;
    return static_cast<Transfer*>(self)->take_header_line(std::string_view(data, length)) ? length
                                                                                          : 0;
  }

  static std::size_t body_piece(char* data, std::size_t size, std::size_t count,
                                void* self) noexcept {
    const std::size_t length = size * count;
    return static_cast<Transfer*>(self)->take_body_piece(std::string_view(data, length)) ? length
                                                                                         : 0;
  }

 private:
  bool take_header_line(std::string_view line) {
    // Lines after the final head are trailers of a chunked body: nothing we read.
    if (head_delivered_) return true;
    if (line.starts_with("HTTP/")) {
      head_ = SiteResponseHead{};
      return true;
    }
    if (trim_blanks(line).empty()) return end_of_head();
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    head_.fields.push_back(HeaderField{std::string(trim_blanks(line.substr(0, colon))),
                                       std::string(trim_blanks(line.substr(colon + 1)))});
    return true;
  }

  // The blank line that ends a head. By now curl has taken in every field of it, the cookies
  // included, so stopping here keeps them and never waits for the body.
  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
      head_ = SiteResponseHead{};
      return true;
    }
    head_.status = status;
    head_delivered_ = true;
    if (reader_.on_head(head_) == Flow::stop) {
      stopped_ = true;
      return false;
    }
    // curl is told to ignore Content-Length (it would read "3abc" as 3 and the last of two
    // values): the body ends at the first value when that reads as a number, else where the
    // connection closes. A chunked body brings its own framing.
    if (!head_.first("Transfer-Encoding")) framed_length_ = head_.declared_length();
    if (framed_length_ && *framed_length_ == 0) {
      complete_ = true;
      return false;
    }
    return true;
  }

  bool take_body_piece(std::string_view piece) {
    if (piece.empty()) return true;
    bool last = false;
    if (framed_length_) {
      const std::uint64_t left = *framed_length_ - received_;
      if (piece.size() >= left) {
        piece = piece.substr(0, static_cast<std::size_t>(left));
        last = true;
      }
    }
    received_ += piece.size();
    if (reader_.on_body(piece) == Flow::stop) {
      stopped_ = true;
      return false;
    }
    if (last) {
      complete_ = true;
      return false;
    }
    return true;
  }

  CURL* easy_;
  ResponseReader& reader_;
  SiteResponseHead head_;
  bool head_delivered_ = false;
  bool stopped_ = false;
  bool complete_ = false;
  std::optional<std::uint64_t> framed_length_;
  std::uint64_t received_ = 0;
};

template <class Value>
bool set(CURL* easy, CURLoption option, Value value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

namespace {

// Everything a site request is, except what it asks and where its answer goes. Connections are
// not shared: each exchange has a connection of its own, so a form post is never silently sent
// again on a reused connection that turned out dead.
bool configure(CURL* easy, const SiteClientSettings& settings, CURLSH* share) {
  const long limit_ms = static_cast<long>(settings.request_timeout.count());
  return set(easy, CURLOPT_NOSIGNAL, 1L) && set(easy, CURLOPT_PROTOCOLS_STR, "https") &&
         set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(easy, CURLOPT_FOLLOWLOCATION, 0L) &&
         set(easy, CURLOPT_SHARE, share) &&
         // Through an HTTP proxy (https_proxy, all_proxy) the proxy's own "200 Connection
         // established" head must not be taken for the site's answer.
         set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
         // An empty file name switches the cookie engine on without reading any file; no
         // cookie jar is ever named, so nothing is written.
         set(easy, CURLOPT_COOKIEFILE, "") &&
         set(easy, CURLOPT_USERAGENT, settings.user_agent.c_str()) &&
         set(easy, CURLOPT_TIMEOUT_MS, limit_ms) &&
         // The total limit covers connecting as well; the connect limit only keeps curl's own
         // longer default from applying on its own.
         set(easy, CURLOPT_CONNECTTIMEOUT_MS, limit_ms) &&
         trust_only(easy, settings.trusted_roots_pem, /*copy=*/true) &&
         set(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
         // The body's length is read by our own rule (Transfer::end_of_head), not curl's.
         set(easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L) &&
         // The address is already in its final form; curl must not rewrite its path again.
         set(easy, CURLOPT_PATH_AS_IS, 1L);
}

}  // namespace

const std::string* SiteResponseHead::first(std::string_view name) const {
  for (const auto& field : fields) {
    if (equals_ignoring_case(field.name, name)) return &field.value;
  }
  return nullptr;
}

std::optional<std::uint64_t> SiteResponseHead::declared_length() const {
  const std::string* field = first("Content-Length");
  if (field == nullptr) return std::nullopt;
  std::string_view value = *field;
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

SiteClient::SiteClient(SiteClientSettings settings)
    : settings_(std::move(settings)) {}

SiteClient::~SiteClient() = default;

Result<std::unique_ptr<SiteClient>> SiteClient::create(SiteClientSettings settings) {
  std::unique_ptr<SiteClient> client(new SiteClient(std::move(settings)));
  auto share = CurlShare::create(
      {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION});
  if (!share) return fail(share.error());
  client->share_ = std::move(*share);
  // Every request sets the same options; trying them once here turns a curl that lacks one
  // into a failure to build the client instead of a failure of every later request.
  EasyHandle probe;
  if (probe.handle == nullptr || !configure(probe.handle, client->settings_, client->share_->handle())) {
    return fail("curl_easy_setopt failed");
  }
  return client;
}

ExchangeEnd SiteClient::exchange(const SiteHttpRequest& request, ResponseReader& reader) const {
  EasyHandle easy;
  if (easy.handle == nullptr) return ExchangeEnd::no_answer;
  HeaderList headers;
  for (const auto& field : request.headers) {
    if (!headers.add(field.name + ": " + field.value)) return ExchangeEnd::no_answer;
  }
  // A form post goes out whole at once; curl's "Expect: 100-continue" round trip adds nothing.
  if (request.post_body && !headers.add("Expect:")) return ExchangeEnd::no_answer;
  // A body whose declared length is not a plain number ends where the connection ends, so the
  // server is asked to close it after the answer; no connection is reused anyway.
  if (!headers.add("Connection: close")) return ExchangeEnd::no_answer;

  Transfer transfer(easy.handle, reader);
  bool ready = configure(easy.handle, settings_, share_->handle()) &&
               set(easy.handle, CURLOPT_URL, request.url.c_str()) &&
               set(easy.handle, CURLOPT_HTTPHEADER, headers.list) &&
               set(easy.handle, CURLOPT_HEADERFUNCTION, &Transfer::header_line) &&
               set(easy.handle, CURLOPT_HEADERDATA, &transfer) &&
               set(easy.handle, CURLOPT_WRITEFUNCTION, &Transfer::body_piece) &&
               set(easy.handle, CURLOPT_WRITEDATA, &transfer);
  if (ready && request.post_body) {
    ready = set(easy.handle, CURLOPT_POST, 1L) &&
            set(easy.handle, CURLOPT_POSTFIELDSIZE_LARGE,
                static_cast<curl_off_t>(request.post_body->size())) &&
            set(easy.handle, CURLOPT_COPYPOSTFIELDS, request.post_body->c_str());
  }
  if (!ready) return ExchangeEnd::no_answer;

  const CURLcode code = curl_easy_perform(easy.handle);
  if (transfer.stopped()) return ExchangeEnd::stopped;
  if (transfer.complete()) return ExchangeEnd::finished;
  if (code == CURLE_OK && transfer.head_delivered() && !transfer.cut_short()) {
    return ExchangeEnd::finished;
  }
  // curl refuses some heads before any callback sees them (a malformed Content-Length among
  // them); with no head delivered those count as no answer, like a failed connection.
  return transfer.head_delivered() ? ExchangeEnd::body_broken : ExchangeEnd::no_answer;
}

}  // namespace velmoran::net
