// Pure functions; any thread.
#include "url/percent_encoding.h"

#include <string_view>

#include "url/ascii.h"

namespace velmoran::url {
namespace {

bool contains(std::string_view extra, unsigned char byte) {
  return extra.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  if (byte < 0x20 || byte > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return contains(" \"<>`", byte);
    case EncodeSet::query:
      return contains(" \"#<>", byte);
    case EncodeSet::special_query:
      return contains(" \"#<>'", byte);
    case EncodeSet::path:
      return contains(" \"#<>?`{}", byte);
    case EncodeSet::userinfo:
      return contains(" \"#<>?^`{}/:;=@[\\]|", byte);
    case EncodeSet::component:
      return contains(" \"#<>?^`{}/:;=@[\\]|$%&+,", byte);
    case EncodeSet::form:
      return contains(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~", byte);
  }
  return true;
}

void append_percent_encoded_byte(unsigned char byte, std::string& out) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

void append_percent_encoded(std::string_view input, EncodeSet set, std::string& out) {
  for (char c : input) {
    auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      append_percent_encoded_byte(byte, out);
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    int high = -1, low = -1;
    if (input[i] == '%' && i + 2 < input.size()) {
      high = hex_digit_value(static_cast<unsigned char>(input[i + 1]));
      low = hex_digit_value(static_cast<unsigned char>(input[i + 2]));
    }
    if (high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace velmoran::url
