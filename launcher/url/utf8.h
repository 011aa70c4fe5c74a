// UTF-8 checks for address text. Pure functions: any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace velmoran::url {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, the way a browser decodes
// bytes into text (one replacement per maximal invalid subsequence).
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace velmoran::url
