/*
 * Applies Unicode text rules to sign-in texts. Every UTF-8 read goes through decode_utf8, which
 * keeps only well-formed pieces from next_utf8_piece. Counting and conversion to UTF-16 answer
 * none at the first ill-formed piece, while trimming treats ill-formed bytes as ordinary
 * characters. The UTF-16 little-endian reader rebuilds scalar values from code units and writes
 * them back with append_utf8.
 */
#include "common/unicode_text.h"

#include <algorithm>

#include "common/utf8.h"

namespace velmoran {
namespace {

// The scalar value at the start of `text`; none when it is not a well-formed UTF-8 sequence.
std::optional<Utf8Piece> decode_utf8(std::string_view text) {
  // next_utf8_piece needs a non-empty text; every caller here calls it only while text remains.
  const Utf8Piece piece = next_utf8_piece(text);
  if (!piece.valid) return std::nullopt;
  return piece;
}

bool is_white_space(char32_t c) {
  // U+200B and other format characters are not in this set, so trimming keeps them.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (c < 0x80) {
    put(c);
    return;
  }
  // Continuation bytes after the lead, each carrying six bits.
  const int continuations = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
  constexpr char32_t LEAD[] = {0, 0xC0, 0xE0, 0xF0};
  // The lead byte holds the bits above the continuations; e.g. U+00E9 has one continuation, so the
  // lead is 0xC0 | 0xE9 >> 6 = 0xC3 and the next byte is 0x80 | (0xE9 & 0x3F) = 0xA9.
  put(LEAD[continuations] | c >> (6 * continuations));
  for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6) put(0x80 | (c >> shift & 0x3F));
}

// Low byte first; `unit` must fit in 16 bits.
void append_unit(std::string& out, char32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::optional<std::size_t> count_scalar_values(std::string_view utf8) {
  std::size_t count = 0;
  while (!utf8.empty()) {
    const auto decoded = decode_utf8(utf8);
    // One ill-formed piece makes the whole count fail rather than being skipped.
    if (!decoded) return std::nullopt;
    utf8.remove_prefix(decoded->length);
    ++count;
  }
  return count;
}

std::string_view trim_unicode_white_space(std::string_view utf8) {
  // One forward pass: the first and the last character that is not white space bound the result.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto decoded = decode_utf8(utf8.substr(at));
    // A rejected piece is stepped over one byte at a time, and each of its bytes counts as a
    // character that is not white space.
    const std::size_t length = decoded ? decoded->length : 1;
    if (!decoded || !is_white_space(decoded->scalar)) {
      begin = std::min(begin, at);
      end = at + length;
    }
    at += length;
  }
  // When only white space was seen, begin stays at the size and end at 0, so " \t" and "" both
  // answer an empty view.
  return begin < end ? utf8.substr(begin, end - begin) : std::string_view();
}

std::optional<std::string> utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  // No UTF-8 sequence takes more than twice its bytes in UTF-16.
  out.reserve(utf8.size() * 2);
  while (!utf8.empty()) {
    const auto decoded = decode_utf8(utf8);
    if (!decoded) return std::nullopt;
    utf8.remove_prefix(decoded->length);
    if (decoded->scalar < 0x10000) {
      append_unit(out, decoded->scalar);
    } else {
      // E.g. U+1F600: offset 0xF600, high unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 + 0x200 =
      // 0xDE00.
      const char32_t offset = decoded->scalar - 0x10000;
      append_unit(out, 0xD800 + (offset >> 10));
      append_unit(out, 0xDC00 + (offset & 0x3FF));
    }
  }
  return out;
}

std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const auto unit_at = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                 static_cast<unsigned char>(bytes[i + 1]) << 8);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t unit = unit_at(i);
    // A low surrogate with no high one before it is unpaired.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit < 0xD800 || unit > 0xDBFF) {
      append_utf8(out, unit);
      continue;
    }
    // A high surrogate in the last unit has no partner.
    if (i + 2 >= bytes.size()) return std::nullopt;
    const char32_t low = unit_at(i + 2);
    if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    // Skips the low unit as well; the loop's own step moves past the high one.
    i += 2;
  }
  return out;
}

}  // namespace velmoran
