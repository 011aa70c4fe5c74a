#include "game/build_url.h"

#include <string>

#include "url/url.h"

namespace velmoran::game {

Status check_build_url(std::string_view address) {
  const auto parsed = url::parse(address);
  if (!parsed) return fail(std::string(MALFORMED_BUILD_URL));
  // The parser lower-cases the scheme and keeps an empty password as none, so "HTTPS://" passes
  // and "https://:@host" does not count as carrying credentials.
  const bool https = parsed->scheme == "https" && parsed->host && !parsed->host->empty();
  if (!https || parsed->has_credentials()) return fail(std::string(BUILD_URL_NOT_HTTPS));
  return {};
}

}  // namespace velmoran::game
