// The launcher's identity, one value each wherever it is used. The values are generated from the
// configuration text config/launcher.json, which also sets the project's version in CMake.
#pragma once

#include <string_view>

#include "velmoran/config_values.h"

namespace velmoran {

inline constexpr std::string_view PRODUCT_NAME = VELMORAN_PRODUCT_NAME;
inline constexpr std::string_view PRODUCT_VERSION = VELMORAN_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = VELMORAN_IDENTIFIER;
inline constexpr std::string_view DOWNLOAD_USER_AGENT = "Velmoran-Launcher/" VELMORAN_VERSION;

}  // namespace velmoran
