#include "common/utf8.h"

namespace velmoran {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}  // namespace

Utf8Piece next_utf8_piece(std::string_view bytes) {
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte_at(0);
  if (lead < 0x80) return {1, true, lead};

  // The length of the sequence, the bits of the lead byte, and the allowed range of the second
  // byte, which rules out overlong forms, surrogates and values beyond U+10FFFF.
  std::size_t continuations = 0;
  char32_t scalar = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    scalar = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    scalar = lead & 0x0Fu;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    scalar = lead & 0x07u;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false, 0};
  }
  std::size_t end = 1;
  for (; end <= continuations; ++end) {
    // The byte that breaks a sequence is not part of it: it starts the next piece.
    if (end >= bytes.size()) return {end, false, 0};
    const unsigned char byte = byte_at(end);
    if (byte < lower || byte > upper) return {end, false, 0};
    lower = 0x80;
    upper = 0xBF;
    scalar = scalar << 6 | (byte & 0x3Fu);
  }
  return {end, true, scalar};
}

std::string repair_utf8(std::string_view bytes) {
  // Everything between two ill-formed pieces is copied as one run.
  std::string out;
  out.reserve(bytes.size());
  std::size_t copied_up_to = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Piece piece = next_utf8_piece(bytes.substr(at));
    if (!piece.valid) {
      out.append(bytes.substr(copied_up_to, at - copied_up_to));
      out.append(REPLACEMENT_CHARACTER);
      copied_up_to = at + piece.length;
    }
    at += piece.length;
  }
  out.append(bytes.substr(copied_up_to));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // ASCII runs need no decoding.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Piece piece = next_utf8_piece(bytes.substr(at));
    if (!piece.valid) return false;
    at += piece.length;
  }
  return true;
}

}  // namespace velmoran
