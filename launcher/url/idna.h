// International domain names turned into their ASCII (punycode) form, through libidn2.
// Pure function: any thread may call it (libidn2 keeps no state between calls).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmoran::url {

// Answers the lower-case ASCII form of a domain given as UTF-8, or none when a label is not a
// valid international name. Which ASCII code points a host may hold is the caller's rule.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// True when `text` begins with "xn--" in any letter case: a label so written is an encoded
// international name, which must decode to a valid one. Every other ASCII label converts to
// itself in lower case.
bool starts_with_ace_prefix(std::string_view text);

}  // namespace velmoran::url
