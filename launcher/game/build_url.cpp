#include "game/build_url.h"

#include <string>
#include <utility>

#include "url/url.h"

namespace velmoran::game {

namespace {

// MALFORMED_BUILD_URL, BUILD_URL_NOT_HTTPS or the parsed address.
Result<url::Url> parse_build_url(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return fail(std::string(MALFORMED_BUILD_URL));
  // The parser lower-cases the scheme and keeps an empty password as none, so "HTTPS://" passes
  // and "https://:@host" does not count as carrying credentials.
  const bool https = parsed->scheme == "https" && parsed->host && !parsed->host->empty();
  if (!https || parsed->has_credentials()) return fail(std::string(BUILD_URL_NOT_HTTPS));
  return std::move(*parsed);
}

}  // namespace

Result<std::string> build_request_address(std::string_view address) {
  const auto parsed = parse_build_url(address);
  if (!parsed) return fail(parsed.error());
  return parsed->href();
}

// The validation of tens of thousands of addresses needs only the verdict, not the text a
// request would be sent to.
Status check_build_url(std::string_view address) {
  if (auto parsed = parse_build_url(address); !parsed) return fail(parsed.error());
  return {};
}

}  // namespace velmoran::game
