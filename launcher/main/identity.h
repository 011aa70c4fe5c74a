// The launcher's identity, one value each wherever it is used.
#pragma once

#include <string_view>

namespace velmoran {

inline constexpr std::string_view PRODUCT_NAME = "Velmoran Launcher";
inline constexpr std::string_view PRODUCT_VERSION = VELMORAN_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = "ru.velmoran.launcher";
inline constexpr std::string_view DOWNLOAD_USER_AGENT = "Velmoran-Launcher/" VELMORAN_VERSION;

}  // namespace velmoran
