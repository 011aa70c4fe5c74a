// Pure function; any thread.
#include "url/form_encoding.h"

#include "url/percent_encoding.h"

namespace velmoran::url {
namespace {

void append_form_encoded(const std::string& text, std::string& out) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The space is tested before the encode set, so it always becomes '+'. Bytes are compared
    // unsigned, so UTF-8 bytes above 0x7F also index the set.
    if (byte == ' ') {
      out += '+';
    } else if (in_encode_set(byte, EncodeSet::form)) {
      append_percent_encoded_byte(byte, out);
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    // The '&' goes before every pair but the first. No pairs give an empty string, and ("a b",
    // "x") gives "a+b=x".
    if (i > 0) out += '&';
    append_form_encoded(name, out);
    out += '=';
    append_form_encoded(value, out);
  }
  return out;
}

}  // namespace velmoran::url
