// Pure functions; any thread.
#include "url/percent_encoding.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "url/ascii.h"

namespace velmoran::url {
namespace {

// The printable ASCII bytes each set escapes besides the controls and non-ASCII bytes.
constexpr std::string_view printable_members(EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control: return "";
    case EncodeSet::fragment: return " \"<>`";
    case EncodeSet::query: return " \"#<>";
    case EncodeSet::special_query: return " \"#<>'";
    case EncodeSet::path: return " \"#<>?^`{}";
    case EncodeSet::userinfo: return " \"#<>?^`{}/:;=@[\\]|";
    case EncodeSet::component: return " \"#<>?^`{}/:;=@[\\]|$%&+,";
    case EncodeSet::form: return " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~";
  }
  return "";
}

constexpr ByteSet make_byte_set(EncodeSet set) {
  ByteSet members = byte_set_of(printable_members(set));
  for (size_t byte = 0; byte < members.size(); ++byte) {
    if (byte < 0x20 || byte > 0x7E) members[byte] = true;
  }
  return members;
}

// Each set as a table made at compile time, so that a byte's membership is one lookup: the
// encoder asks for every byte of every path, query and fragment.
constexpr auto BYTE_SETS = [] {
  std::array<ByteSet, static_cast<size_t>(EncodeSet::form) + 1> sets{};
  for (size_t set = 0; set < sets.size(); ++set) {
    sets[set] = make_byte_set(static_cast<EncodeSet>(set));
  }
  return sets;
}();

const ByteSet& byte_set(EncodeSet set) { return BYTE_SETS[static_cast<size_t>(set)]; }

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return byte_set(set)[byte]; }

void append_percent_encoded_byte(unsigned char byte, std::string& out) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const char escape[] = {'%', digits[byte >> 4], digits[byte & 0x0F]};
  out.append(escape, sizeof escape);
}

void append_percent_encoded(std::string_view input, EncodeSet set, std::string& out) {
  // The bytes between two escaped ones are copied as one run.
  const ByteSet& escaped = byte_set(set);
  const auto is_escaped = [&](char c) { return escaped[static_cast<unsigned char>(c)]; };
  const auto first = std::find_if(input.begin(), input.end(), is_escaped);
  if (first == input.end()) {
    out.append(input);
    return;
  }
  // Each escape writes two bytes more; growing once to the final size spares the regrowth that
  // a name escaped byte by byte (a Cyrillic file name) would cause.
  const auto escapes = static_cast<size_t>(std::count_if(first, input.end(), is_escaped));
  out.reserve(out.size() + input.size() + 2 * escapes);
  size_t copied_up_to = 0;
  for (auto i = static_cast<size_t>(first - input.begin()); i < input.size(); ++i) {
    auto byte = static_cast<unsigned char>(input[i]);
    if (!escaped[byte]) continue;
    out.append(input.substr(copied_up_to, i - copied_up_to));
    append_percent_encoded_byte(byte, out);
    copied_up_to = i + 1;
  }
  out.append(input.substr(copied_up_to));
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
