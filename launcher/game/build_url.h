// The rule for the addresses the build is downloaded from: https with a host and no user name
// or password, read as a browser reads the address. Pure; any thread, no lock.
#pragma once

#include <string_view>

#include "common/result.h"

namespace velmoran::game {

inline constexpr std::string_view MALFORMED_BUILD_URL = "Некорректная ссылка сборки.";
inline constexpr std::string_view BUILD_URL_NOT_HTTPS = "Файлы сборки должны загружаться по HTTPS.";

// Port, path and query are free; only the scheme, the host and the credentials count.
Status check_build_url(std::string_view address);

}  // namespace velmoran::game
