#include "html/text.h"

namespace velmoran::html {
namespace {

struct Decoded {
  char32_t scalar;
  std::size_t length;  // bytes taken
  bool valid;
};

// The character at the start of a non-empty text. An ill-formed sequence gives its first byte
// as an invalid character of length 1.
Decoded decode_at(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) length = 2, smallest = 0x80;
  else if ((lead & 0xF0) == 0xE0) length = 3, smallest = 0x800;
  else if ((lead & 0xF8) == 0xF0) length = 4, smallest = 0x10000;
  const Decoded invalid{0xFFFD, 1, false};
  if (length == 0 || text.size() < length) return invalid;
  char32_t scalar = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return invalid;
    scalar = scalar << 6 | (byte(i) & 0x3Fu);
  }
  if (scalar < smallest || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
    return invalid;
  return {scalar, length, true};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view utf8) {
  // One pass forward: the first and the last character that is not white space bound the text.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded c = decode_at(utf8.substr(at));
    if (!c.valid || !is_unicode_white_space(c.scalar)) {
      if (begin == utf8.size()) begin = at;
      end = at + c.length;
    }
    at += c.length;
  }
  return begin < end ? utf8.substr(begin, end - begin) : std::string_view();
}

std::string_view first_chars(std::string_view utf8, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < utf8.size(); ++taken)
    at += decode_at(utf8.substr(at)).length;
  return utf8.substr(0, at);
}

}  // namespace velmoran::html
