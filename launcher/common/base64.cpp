/*
 * Encodes bytes three at a time into four symbols and decodes strictly, accepting only the exact
 * text base64_encode would produce. Decoding maps each symbol through a 256-entry table built at
 * compile time from the alphabet.
 */
#include "common/base64.h"

#include <array>

namespace velmoran {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decode_table() {
  std::array<int8_t, 256> table{};
  // Every byte outside the alphabet, '=' included, maps to -1 and is refused by the decoder.
  table.fill(-1);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> DECODE = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += ALPHABET[v >> 6 & 63];
    out += ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two symbols and "==", so the single byte 'M' (77) becomes "TQ=="; two
  // leftover bytes end with one '='.
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += ALPHABET[v >> 18 & 63];
    out += ALPHABET[v >> 12 & 63];
    out += rest == 2 ? ALPHABET[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A '=' before the last two places decodes to -1 and fails, so padding is counted only at the
  // tail.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Pad slots shift in zero bits, keeping the group's three byte positions aligned.
      const bool pad_slot = last && k >= 4 - padding;
      if (pad_slot) {
        if (c != '=') return std::nullopt;
        v <<= 6;
        continue;
      }
      const int8_t d = DECODE[static_cast<unsigned char>(c)];
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16 & 0xff);
    // Padding 2 keeps one byte of the last group, padding 1 keeps two.
    if (!last || padding < 2) out += static_cast<char>(v >> 8 & 0xff);
    if (!last || padding < 1) out += static_cast<char>(v & 0xff);
    // Bits that the padding leaves unused must be zero.
    if (last && padding == 2 && (v & 0xffff) != 0) return std::nullopt;
    // For "TQ==" the low 16 bits are zero and 'M' is accepted; "TR==" leaves a 1 bit there and is
    // refused.
    if (last && padding == 1 && (v & 0xff) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace velmoran
