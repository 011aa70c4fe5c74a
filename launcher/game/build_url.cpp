#include "game/build_url.h"

#include <string>

#include "url/url.h"

namespace velmoran::game {

Result<std::string> build_request_address(std::string_view address) {
  const auto parsed = url::parse(address);
  if (!parsed) return fail(std::string(MALFORMED_BUILD_URL));
  // The parser lower-cases the scheme and keeps an empty password as none, so "HTTPS://" passes
  // and "https://:@host" does not count as carrying credentials.
  const bool https = parsed->scheme == "https" && parsed->host && !parsed->host->empty();
  if (!https || parsed->has_credentials()) return fail(std::string(BUILD_URL_NOT_HTTPS));
  return parsed->href();
}

Status check_build_url(std::string_view address) {
  if (auto requested = build_request_address(address); !requested) return fail(requested.error());
  return {};
}

}  // namespace velmoran::game
