// Texts taken from pages: Unicode white space at their ends and lengths in characters (Unicode
// scalar values). The parser hands out valid UTF-8; a byte that does not decode counts as one
// ordinary character, so no input is refused. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmoran::html {

// True for the characters of Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without White_Space characters at either end; inner white space stays.
std::string_view trim_white_space(std::string_view utf8);

// The first `count` characters of the text (all of it when it is shorter).
std::string_view first_chars(std::string_view utf8, std::size_t count);

}  // namespace velmoran::html
