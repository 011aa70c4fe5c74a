// Looking at eight bytes of an address at once, with plain 64-bit arithmetic (no vector
// instructions, so the same on every target): checking the input, finding where a path segment
// ends and counting the slashes of a path a byte at a time were the parser's largest costs, the
// branch on each byte being mispredicted at every short segment. Pure: any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmoran::url {

constexpr size_t WORD_BYTES = sizeof(uint64_t);

// Eight bytes with the first of them lowest, whatever the machine's byte order.
inline uint64_t load_word(const char* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Marks, with 0x80, each byte of `word` that equals `target`; every other bit is 0. Exact: the
// sum of two seven-bit halves never carries into the next byte.
constexpr uint64_t mark_bytes_equal(uint64_t word, unsigned char target) {
  constexpr uint64_t EACH_BYTE_ONE = 0x0101010101010101;
  constexpr uint64_t LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7F;
  const uint64_t difference = word ^ (EACH_BYTE_ONE * target);
  return ~(((difference & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | difference | LOW_SEVEN_BITS);
}

// Marks, with 0x80, each byte of `word` that is not ASCII.
constexpr uint64_t mark_non_ascii_bytes(uint64_t word) { return word & 0x8080808080808080; }

// How many bytes `marks` marks: the multiplication sums the eight bytes into the top one.
// (std::popcount would be a library call on the baseline x86-64 target.)
constexpr size_t count_marked(uint64_t marks) {
  return static_cast<size_t>(((marks >> 7) * 0x0101010101010101) >> 56);
}

// The position of the first marked byte; `marks` must not be 0.
constexpr size_t first_marked(uint64_t marks) {
  return static_cast<size_t>(std::countr_zero(marks)) / 8;
}

// The marks of the bytes before the first byte marked in `stops`: the lowest bit of `stops`,
// less one, leaves every bit below it (and every bit when `stops` is 0).
constexpr uint64_t marks_before(uint64_t marks, uint64_t stops) {
  return marks & ((stops & (~stops + 1)) - 1);
}

}  // namespace velmoran::url
