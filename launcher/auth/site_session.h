// The website session: the launcher's one cookie-keeping HTTPS client for the community site,
// and `site_request`, the single exchange with the site. `site_request` follows the site's
// redirects itself, so that none may leave the site, and holds every answer to the size and
// time limits below; it answers the final body as text or the finished message for the player.
//
// Threads: any worker thread, never the window's thread (a request blocks until its answer is
// read). The session's own state never changes after creation; its cookie store is guarded by
// the client. Callers hold the session lock (site_session_lock.h) for a whole conversation, so
// the launcher's requests never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "net/site_client.h"
#include "url/url.h"

namespace velmoran::auth {

inline constexpr int MAX_SITE_REDIRECTS = 5;
inline constexpr std::uint64_t MAX_SITE_RESPONSE = 4'194'304;  // 4 MiB, itself accepted
inline constexpr std::chrono::milliseconds SITE_TIMEOUT = std::chrono::seconds(20);
// The site has always been told this version; it is not the launcher's own.
inline constexpr std::string_view SITE_USER_AGENT = "Velmoran-Launcher/0.2.0";

struct SiteSettings {
  std::string base_url;            // https root of the site, e.g. "https://velmoran.ru"
  std::string trusted_roots_pem;   // the only roots the site's certificate may chain to
  std::chrono::milliseconds request_timeout = SITE_TIMEOUT;  // per request, all of it
};

// Ordered (name, value) pairs posted as application/x-www-form-urlencoded.
using SiteForm = std::vector<std::pair<std::string, std::string>>;

struct PageFacts;
class PageReader;

class SiteSession {
 public:
  const url::Url& base() const { return base_; }
  ~SiteSession();
  // What a page of this site says, read in the session's own page helper.
  PageFacts read_page(std::string_view page) const;

 private:
  friend Result<std::unique_ptr<SiteSession>> create_site_session(const SiteSettings& settings);
  friend class SiteExchange;

  SiteSession(url::Url base, std::unique_ptr<net::SiteClient> client);

  url::Url base_;
  std::string origin_;   // serialised origin of `base_`
  std::string host_;     // host of `base_`, as the connection message names it
  std::string origin_header_;
  std::string referer_header_;
  std::unique_ptr<net::SiteClient> client_;
  // Kept for the session's life, so a conversation's pages share one started helper.
  std::unique_ptr<PageReader> page_reader_;
};

// A fresh session with an empty cookie store. The base address is a constant of the build: if
// it does not parse as an https address, that is a programming error and ends the process.
Result<std::unique_ptr<SiteSession>> create_site_session(const SiteSettings& settings);

// One conversation step with the site: GET `path` (resolved against the site's base), following
// at most MAX_SITE_REDIRECTS same-origin redirects.
Result<std::string> site_request(const SiteSession& session, std::string_view path);

// POST `form` to `path` once, with the site's own Origin and Referer. A same-origin redirect
// answers the empty text without being followed.
Result<std::string> site_request(const SiteSession& session, std::string_view path,
                                 const SiteForm& form);

// The body bytes as text: well-formed UTF-8 is kept, each maximal ill-formed subsequence becomes
// one U+FFFD (the WHATWG decoder's rule).
std::string decode_site_text(std::string_view bytes);

}  // namespace velmoran::auth
