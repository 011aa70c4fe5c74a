// The one UTF-8 decoder: strict (no overlong forms, no surrogates, nothing above U+10FFFF), and
// splitting ill-formed input the way browsers do, into maximal ill-formed subsequences.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmoran {

// The first piece of a text: a well-formed character, or the longest start of one that breaks
// off (at least one byte).
struct Utf8Piece {
  std::size_t length = 0;
  bool valid = false;
  char32_t scalar = 0;  // when valid
};

// `bytes` must not be empty.
Utf8Piece next_utf8_piece(std::string_view bytes);

// The text with every ill-formed piece replaced by one U+FFFD.
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace velmoran
