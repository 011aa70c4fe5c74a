// ASCII letter case for the places that compare or write names case-insensitively (header and
// tag names, schemes, host labels). Only A-Z and a-z change; every other byte stays as it is.
// Pure: any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmoran {

// Takes a byte value (0-255) or -1; answers it lower-cased when it is an ASCII capital.
constexpr char ascii_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Appends `text` lower-cased: one bulk copy, then the letters changed in place.
inline void append_ascii_lowercase(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.append(text);
  for (std::size_t i = start; i < out.size(); ++i) {
    out[i] = ascii_lower(static_cast<unsigned char>(out[i]));
  }
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string out;
  append_ascii_lowercase(text, out);
  return out;
}

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace velmoran
