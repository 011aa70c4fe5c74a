// Pure functions; any thread.
#include "url/host.h"

#include <array>

#include "common/utf8.h"
#include "url/ascii.h"
#include "url/idna.h"
#include "url/percent_encoding.h"

namespace velmoran::url {
namespace {

using Ipv6Address = std::array<uint16_t, 8>;

// Values above this are all equally too large; capping keeps the arithmetic in range.
constexpr uint64_t IPV4_NUMBER_CAP = uint64_t{1} << 40;

constexpr ByteSet FORBIDDEN_HOST_CODE_POINTS =
    byte_set_of(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));

constexpr ByteSet FORBIDDEN_DOMAIN_CODE_POINTS = [] {
  ByteSet forbidden = FORBIDDEN_HOST_CODE_POINTS;
  for (size_t c = 0; c <= 0x1F; ++c) forbidden[c] = true;
  forbidden['%'] = true;
  forbidden[0x7F] = true;
  return forbidden;
}();

bool is_forbidden_host_code_point(unsigned char c) { return FORBIDDEN_HOST_CODE_POINTS[c]; }
bool is_forbidden_domain_code_point(unsigned char c) { return FORBIDDEN_DOMAIN_CODE_POINTS[c]; }

int digit_value(char c, int radix) {
  int value = hex_digit_value(static_cast<unsigned char>(c));
  return value >= 0 && value < radix ? value : -1;
}

// One part of an IPv4 address: "0x" or "0X" means hexadecimal, a leading "0" octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && (part.starts_with("0x") || part.starts_with("0X"))) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part.front() == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = digit_value(c, radix);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > IPV4_NUMBER_CAP) value = IPV4_NUMBER_CAP;
  }
  return value;
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// Reads up to eight 16-bit pieces; "::" stands for the run of zero pieces that completes eight,
// and the last 32 bits may be written as a dotted IPv4 address.
class Ipv6Reader {
 public:
  explicit Ipv6Reader(std::string_view input) : input_(input) {}

  std::optional<Ipv6Address> read() {
    if (at() == ':') {
      if (at(1) != ':') return std::nullopt;
      pointer_ += 2;
      compress_ = ++piece_index_;
    }
    while (at() != END) {
      if (piece_index_ == 8) return std::nullopt;
      if (at() == ':') {
        if (compress_) return std::nullopt;
        ++pointer_;
        compress_ = ++piece_index_;
        continue;
      }
      int value = 0;
      int length = 0;
      while (length < 4 && hex_digit_value(at()) >= 0) {
        value = value * 16 + hex_digit_value(at());
        ++pointer_;
        ++length;
      }
      if (at() == '.') {
        if (length == 0) return std::nullopt;
        pointer_ -= static_cast<size_t>(length);
        if (!read_ipv4_tail()) return std::nullopt;
        break;
      }
      if (at() == ':') {
        ++pointer_;
        if (at() == END) return std::nullopt;
      } else if (at() != END) {
        return std::nullopt;
      }
      address_[piece_index_++] = static_cast<uint16_t>(value);
    }
    if (compress_) {
      size_t swaps = piece_index_ - *compress_;
      piece_index_ = 7;
      while (piece_index_ != 0 && swaps > 0) {
        std::swap(address_[piece_index_], address_[*compress_ + swaps - 1]);
        --piece_index_;
        --swaps;
      }
    } else if (piece_index_ != 8) {
      return std::nullopt;
    }
    return address_;
  }

 private:
  static constexpr int END = -1;

  int at(size_t ahead = 0) const {
    size_t position = pointer_ + ahead;
    return position < input_.size() ? static_cast<unsigned char>(input_[position]) : END;
  }

  bool read_ipv4_tail() {
    if (piece_index_ > 6) return false;
    int numbers_seen = 0;
    while (at() != END) {
      if (numbers_seen > 0) {
        if (at() != '.' || numbers_seen >= 4) return false;
        ++pointer_;
      }
      if (!is_ascii_digit(at())) return false;
      int piece = -1;
      while (is_ascii_digit(at())) {
        int number = at() - '0';
        if (piece == -1) {
          piece = number;
        } else if (piece == 0) {
          return false;  // no leading zeros
        } else {
          piece = piece * 10 + number;
        }
        if (piece > 255) return false;
        ++pointer_;
      }
      address_[piece_index_] = static_cast<uint16_t>(address_[piece_index_] * 0x100 + piece);
      ++numbers_seen;
      if (numbers_seen == 2 || numbers_seen == 4) ++piece_index_;
    }
    return numbers_seen == 4;
  }

  std::string_view input_;
  size_t pointer_ = 0;
  Ipv6Address address_{};
  size_t piece_index_ = 0;
  std::optional<size_t> compress_;
};

// Lower-case hexadecimal pieces; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<size_t> compress;
  size_t longest = 1;
  for (size_t start = 0; start < 8;) {
    size_t end = start;
    while (end < 8 && address[end] == 0) ++end;
    if (end - start > longest) {
      longest = end - start;
      compress = start;
    }
    start = end == start ? start + 1 : end;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (size_t index = 0; index < 8; ++index) {
    if (ignore_zero && address[index] == 0) continue;
    ignore_zero = false;
    if (compress == index) {
      out += index == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (address[index] >> shift) & 0xF;
      if (digit == 0 && leading && shift > 0) continue;
      leading = false;
      out += digits[digit];
    }
    if (index != 7) out += ':';
  }
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string out;
  append_percent_encoded(input, EncodeSet::c0_control, out);
  return out;
}

// The usual host (an ASCII name of allowed bytes, no "xn--" label) converts to itself in lower
// case, so it is checked in one pass and lower-cased straight into the answer.
bool is_plain_ascii_domain(std::string_view input) {
  for (size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte >= 0x80 || is_forbidden_domain_code_point(byte)) return false;
    const bool label_starts = i == 0 || input[i - 1] == '.';
    if (label_starts && starts_with_ace_prefix(input.substr(i))) return false;
  }
  return true;
}

// A name that ends in a number is an IPv4 address and must parse as one.
std::optional<std::string> finish_domain(std::string ascii) {
  if (ascii.empty()) return std::nullopt;
  if (ends_in_number(ascii)) {
    auto ipv4 = parse_ipv4(ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

std::optional<std::string> parse_domain(std::string_view input) {
  if (is_plain_ascii_domain(input)) {
    std::string ascii;
    append_ascii_lowercase(input, ascii);
    return finish_domain(std::move(ascii));
  }
  // Without a '%' decoding would answer the input unchanged, so the copy is made only with one.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  // Decoded bytes that are not UTF-8 would become U+FFFD, which no domain may contain.
  if (!is_valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return finish_domain(std::move(*ascii));
}

}  // namespace

bool ends_in_number(std::string_view domain) {
  // The last label, read without splitting the whole name: one trailing dot does not count.
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  // At most four parts: read into a fixed array, since hosts such as 127.0.0.1 are common.
  if (input.ends_with('.') && input.size() > 1) input.remove_suffix(1);
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  for (size_t start = 0;;) {
    const size_t dot = input.find('.', start);
    const size_t end = dot == std::string_view::npos ? input.size() : dot;
    if (count == numbers.size()) return std::nullopt;
    auto number = parse_ipv4_number(input.substr(start, end - start));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills every byte the earlier parts left: 4 bytes alone, 1 after three parts.
  size_t last_bytes = 5 - count;
  if (numbers[count - 1] >= (uint64_t{1} << (8 * last_bytes))) return std::nullopt;
  uint64_t address = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (input.size() < 2 || !input.ends_with(']')) return std::nullopt;
    auto address = Ipv6Reader(input.substr(1, input.size() - 2)).read();
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  return parse_domain(input);
}

}  // namespace velmoran::url
