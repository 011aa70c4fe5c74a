// ASCII character classes for address parsing (letter case: common/ascii.h). The parser works on bytes; every test here takes a
// byte value (0-255) or -1 for the end of input, and is false for anything outside ASCII.
// Pure: any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/ascii.h"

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

// A set of byte values as a table: for the classes asked about every byte of an address, one
// lookup instead of a search through a list of characters.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set_of(std::string_view members) {
  ByteSet set{};
  for (char c : members) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// True when every byte is below 0x80.
constexpr bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace velmoran::url
