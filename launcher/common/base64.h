// Standard Base64 (RFC 4648 alphabet, with padding). The decoder is strict: the length is a
// multiple of four, padding only at the end, no blanks, and the unused bits of the last symbol
// must be zero, so each byte string has exactly one accepted text. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmoran {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velmoran
