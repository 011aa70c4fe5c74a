// The rule for the addresses the build is downloaded from: https with a host and no user name
// or password, read as a browser reads the address. Pure; any thread, no lock.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace velmoran::game {

inline constexpr std::string_view MALFORMED_BUILD_URL = "Некорректная ссылка сборки.";
inline constexpr std::string_view BUILD_URL_NOT_HTTPS = "Файлы сборки должны загружаться по HTTPS.";

// Port, path and query are free; only the scheme, the host and the credentials count.
Status check_build_url(std::string_view address);

// The address to request for a manifest's address text: the serialization of the parsed
// address, the very one a browser would request. The text as written may hold blanks, tabs,
// backslashes, a missing "//" or unresolved "%2e%2e", which the HTTP client would refuse or
// send unchanged. Fails as check_build_url does.
Result<std::string> build_request_address(std::string_view address);

}  // namespace velmoran::game
