/*
 * Carries out one request to the community site and follows its redirects by hand. Each
 * SiteExchange resolves the path against the session's base and sends every hop through the
 * session's client with a fresh AnswerReader. Before a redirect is followed, its target is checked
 * against the session's origin. The reader decides at each answer's head whether to read the body;
 * run then turns status, size and connection outcome into decoded text or a message for the
 * player.
 */
#include "auth/site_session.h"

#include <optional>
#include <stdexcept>

#include "auth/page_reader.h"
#include "auth/site_contract.h"
#include "common/utf8.h"
#include "url/form_encoding.h"

namespace velmoran::auth {

namespace {

// Messages for the player, returned as the failure text of a request.
constexpr std::string_view INVALID_ADDRESS = "Недопустимый адрес сайта.";
constexpr std::string_view BAD_REDIRECT = "Сайт вернул неверное перенаправление.";
constexpr std::string_view UNSAFE_REDIRECT = "Небезопасное перенаправление сайта.";
constexpr std::string_view TOO_LARGE = "Сайт вернул слишком большой ответ.";
constexpr std::string_view INTERRUPTED = "Соединение с сайтом прервано.";
constexpr std::string_view TOO_MANY_REDIRECTS = "Слишком много перенаправлений сайта.";
constexpr std::string_view CLIENT_NOT_BUILT = "Не удалось настроить соединение с сайтом.";

// Puts the HTTP status in the message, so a 503 answer ends its text with "(503)."
std::string unavailable(long status) {
  return "Сайт временно недоступен (" + std::to_string(status) + ").";
}

// A path such as "/login" takes the base's scheme and host, while an absolute address stays as
// written; none when the text does not parse.
std::optional<url::Url> resolve(std::string_view text, const url::Url& base) {
  return url::parse(text, &base);
}

// A Location value is used only when every byte is visible ASCII or a tab.
bool plain_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL, control bytes other than tab, and every byte of 0x80 or more fail, so a Location
    // holding raw UTF-8 or a line break is refused as a bad redirect.
    if ((byte < 0x20 || byte > 0x7E) && byte != '\t') return false;
  }
  return true;
}

// Takes one answer: decides at its head whether its body is wanted, and counts the body as it
// arrives so that no more than MAX_SITE_RESPONSE bytes are ever kept.
class AnswerReader final : public net::ResponseReader {
 public:
  long status() const { return status_; }
  const std::optional<std::string>& location() const { return location_; }
  bool too_large() const { return too_large_; }
  const std::string& body() const { return body_; }

  net::Flow on_head(const net::SiteResponseHead& head) override {
    status_ = head.status;
    if (status_ >= 300 && status_ <= 399) {
      if (const std::string* value = head.first("Location")) location_ = *value;
      return net::Flow::stop;  // a redirect's body is never read
    }
    // Any other non-2xx status, 1xx included, stops here too; run builds the unavailable message
    // from the recorded status.
    if (status_ < 200 || status_ > 299) return net::Flow::stop;
    // A declared length equal to MAX_SITE_RESPONSE is still read; only a larger one stops before
    // any body byte arrives.
    if (const auto length = head.declared_length(); length && *length > MAX_SITE_RESPONSE) {
      too_large_ = true;
      return net::Flow::stop;
    }
    return net::Flow::go_on;
  }

  net::Flow on_body(std::string_view piece) override {
    // A body with no declared length, or one longer than declared, is only caught by this running
    // total; the partial body is dropped.
    if (body_.size() + piece.size() > MAX_SITE_RESPONSE) {
      too_large_ = true;
      body_.clear();
      return net::Flow::stop;
    }
    body_.append(piece);
    return net::Flow::go_on;
  }

 private:
  long status_ = 0;
  std::optional<std::string> location_;
  bool too_large_ = false;
  std::string body_;
};

}  // namespace

// The steps of one site_request call; lives only for that call.
class SiteExchange {
 public:
  SiteExchange(const SiteSession& session, const SiteForm* form) : session_(session), form_(form) {}

  Result<std::string> run(std::string_view path) {
    auto start = resolve(path, session_.base_);
    // The start must share the base's origin, so an absolute path naming another host or scheme is
    // refused before anything is sent.
    if (!start || start->origin() != session_.origin_) return fail(std::string(INVALID_ADDRESS));
    url::Url current = std::move(*start);
    const std::optional<std::string> body =
        form_ != nullptr ? std::optional<std::string>(url::form_urlencode(*form_)) : std::nullopt;

    // At most MAX_SITE_REDIRECTS + 1 requests, six with the current limit: the first plus five
    // followed redirects.
    for (int request = 1; request <= MAX_SITE_REDIRECTS + 1; ++request) {
      AnswerReader answer;
      // A fresh reader for each hop, so no status, Location or body from an earlier hop carries
      // over.
      const net::ExchangeEnd end = session_.client_->exchange(build(current, body), answer);
      switch (end) {
        case net::ExchangeEnd::no_answer:
          return fail("Не удалось подключиться к " + session_.host_ + ".");
        case net::ExchangeEnd::body_broken:
          return fail(std::string(INTERRUPTED));
        case net::ExchangeEnd::finished:
        // A stop requested by the reader is an ordinary end; the recorded status and size flag
        // decide what follows.
        case net::ExchangeEnd::stopped:
          break;
      }
      const long status = answer.status();
      if (status >= 300 && status <= 399) {
        auto next = redirect_target(answer.location(), current);
        if (!next) return fail(std::move(next.error()));
        // The target is checked first, so a post redirected off the site fails as unsafe instead
        // of answering empty text.
        if (form_ != nullptr) return std::string();  // a form is posted once, never again
        // A redirect in answer to the last allowed request leaves the loop and fails as too many
        // redirects.
        if (request == MAX_SITE_REDIRECTS + 1) break;
        current = std::move(*next);
        continue;
      }
      if (status < 200 || status > 299) return fail(unavailable(status));
      if (answer.too_large()) return fail(std::string(TOO_LARGE));
      return decode_site_text(answer.body());
    }
    return fail(std::string(TOO_MANY_REDIRECTS));
  }

 private:
  // Without a body the request carries only its URL; with one it also gets the site's Origin, the
  // Referer and the form content type.
  net::SiteHttpRequest build(const url::Url& address,
                             const std::optional<std::string>& body) const {
    net::SiteHttpRequest request;
    request.url = address.href();
    if (body) {
      request.headers = {{"Origin", session_.origin_header_},
                         {"Referer", session_.referer_header_},
                         {"Content-Type", "application/x-www-form-urlencoded"}};
      request.post_body = *body;
    }
    return request;
  }

  // Relative locations resolve against the address just answered, not the site's root.
  Result<url::Url> redirect_target(const std::optional<std::string>& location,
                                   const url::Url& current) const {
    if (!location || !plain_header_text(*location)) return fail(std::string(BAD_REDIRECT));
    auto target = resolve(*location, current);
    if (!target) return fail(std::string(BAD_REDIRECT));
    if (target->origin() != session_.origin_) return fail(std::string(UNSAFE_REDIRECT));
    return std::move(*target);
  }

  // Borrowed: the session must outlive the exchange, which lasts one site_request call.
  const SiteSession& session_;
  const SiteForm* form_;
};

SiteSession::SiteSession(url::Url base, std::unique_ptr<net::SiteClient> client)
    : base_(std::move(base)),
      client_(std::move(client)),
      page_reader_(std::make_unique<PageReader>()) {
  origin_ = base_.origin();
  host_ = base_.hostname();
  // Trailing slashes are stripped, so a base href ending in "/" yields scheme and host alone as
  // the Origin header.
  origin_header_ = base_.href();
  while (!origin_header_.empty() && origin_header_.back() == '/') origin_header_.pop_back();
  // Every posted form names the sign-in page of this site as its Referer.
  referer_header_ = resolve(LOGIN_PATH, base_).value().href();
}

SiteSession::~SiteSession() = default;

PageFacts SiteSession::read_page(std::string_view page) const {
  return page_reader_->read(page, base_);
}

// A base that does not parse or is not https throws; a client that cannot be built comes back as a
// failure message.
Result<std::unique_ptr<SiteSession>> create_site_session(const SiteSettings& settings) {
  auto base = url::parse(settings.base_url, nullptr);
  if (!base || base->scheme != "https") {
    throw std::logic_error("the site's base address is not an https address");
  }
  auto client = net::SiteClient::create(net::SiteClientSettings{
      std::string(SITE_USER_AGENT), settings.trusted_roots_pem, settings.request_timeout});
  if (!client) return fail(std::string(CLIENT_NOT_BUILT));
  // Built with new because the constructor is private and reachable only through this friend
  // function.
  return std::unique_ptr<SiteSession>(new SiteSession(std::move(*base), std::move(*client)));
}

Result<std::string> site_request(const SiteSession& session, std::string_view path) {
  return SiteExchange(session, nullptr).run(path);
}

Result<std::string> site_request(const SiteSession& session, std::string_view path,
                                 const SiteForm& form) {
  return SiteExchange(session, &form).run(path);
}

std::string decode_site_text(std::string_view bytes) { return repair_utf8(bytes); }

}  // namespace velmoran::auth
