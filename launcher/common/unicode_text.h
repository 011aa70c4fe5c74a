// The Unicode rules that sign-in texts are measured and stored by: counting scalar values,
// trimming Unicode white space, and converting between UTF-8 and the UTF-16 little-endian bytes
// of the credential store. Decoding is strict: overlong forms, surrogates written in UTF-8 and
// unpaired surrogates in UTF-16 are refused. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmoran {

// Unicode scalar values in a UTF-8 text; none when the text is not valid UTF-8.
std::optional<std::size_t> count_scalar_values(std::string_view utf8);

// The text without the characters of Unicode's White_Space property at both ends. Bytes that
// are not valid UTF-8 count as ordinary characters and stop the trimming.
std::string_view trim_unicode_white_space(std::string_view utf8);

// UTF-16 little-endian bytes (no byte-order mark, no terminator); none for invalid UTF-8.
std::optional<std::string> utf8_to_utf16le(std::string_view utf8);

// UTF-8 from UTF-16 little-endian bytes; none for an odd byte count or an unpaired surrogate.
std::optional<std::string> utf16le_to_utf8(std::string_view bytes);

}  // namespace velmoran
