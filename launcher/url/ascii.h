// ASCII character classes for address parsing. The parser works on bytes; every test here takes a
// byte value (0-255) or -1 for the end of input, and is false for anything outside ASCII.
// Pure: any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmoran::url {

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

// 0-15 for a hexadecimal digit of either case, -1 otherwise.
constexpr int hex_digit_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char ascii_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(static_cast<unsigned char>(c));
  return out;
}

}  // namespace velmoran::url
