// Pure functions; any thread.
#include "url/utf8.h"

namespace velmoran::url {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Walks the bytes like a streaming UTF-8 decoder and reports each well-formed sequence (by its
// position and length) or each ill-formed one (length 0 marks a replacement).
template <class OnPiece>
void decode(std::string_view bytes, OnPiece on_piece) {
  size_t start = 0;
  int needed = 0;
  int seen = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      start = i;
      if (byte <= 0x7F) {
        on_piece(start, 1, true);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;  // no surrogates
        needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
        needed = 3;
      } else {
        on_piece(start, 1, false);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // The sequence so far is one ill-formed piece; this byte starts afresh.
      on_piece(start, i - start, false);
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    if (++seen == needed) {
      on_piece(start, i + 1 - start, true);
      needed = seen = 0;
    }
  }
  if (needed != 0) on_piece(start, bytes.size() - start, false);
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  // The pieces tile the input in order, so everything between two ill-formed pieces is copied
  // as one run.
  std::string out;
  out.reserve(bytes.size());
  size_t copied_up_to = 0;
  decode(bytes, [&](size_t start, size_t length, bool valid) {
    if (valid) return;
    out.append(bytes.substr(copied_up_to, start - copied_up_to));
    out.append(REPLACEMENT_CHARACTER);
    copied_up_to = start + length;
  });
  out.append(bytes.substr(copied_up_to));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  // An ASCII byte is a whole character, so the decoder need only start at the first other one.
  size_t ascii_prefix = 0;
  while (ascii_prefix < bytes.size() && static_cast<unsigned char>(bytes[ascii_prefix]) < 0x80) {
    ++ascii_prefix;
  }
  bool valid = true;
  decode(bytes.substr(ascii_prefix),
         [&](size_t, size_t, bool piece_valid) { valid = valid && piece_valid; });
  return valid;
}

}  // namespace velmoran::url
