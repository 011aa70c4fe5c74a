// Pure function; any thread.
//
// Browsers map and check international names by UTS #46 (non-transitional, hyphen and DNS length
// checks off, no STD3 rules). libidn2 does the UTS #46 mapping but then applies the stricter
// IDNA2008 label rules, so some names a browser accepts are refused here:
//   - symbols and emoji that IDNA2008 disallows ("☃.net", also in A-label form),
//   - hyphens at the start or end of a non-ASCII label, or "--" at its third position,
//   - non-ASCII labels longer than 63 bytes once encoded,
//   - code points newer than libidn2's Unicode tables.
// Refusing is the safe side for every caller: such a host never equals one we trust.
// Pure ASCII labels never reach libidn2: the browser rules only lower-case them, while libidn2
// would apply the hyphen and length rules to them as well. Labels are converted one at a time
// for the same reason (libidn2 checks the length of the whole name).
// The STD3 flag stays off: with it libidn2 silently drops characters such as a space from a label
// instead of refusing them, and the forbidden-character check that follows needs to see them.
#include "url/idna.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "url/ascii.h"

namespace velmoran::url {
namespace {

// U+002E and the three ideographic and full-width full stops that UTS #46 maps to it.
constexpr std::array<std::string_view, 4> LABEL_SEPARATORS{"." , "\u3002", "\uFF0E", "\uFF61"};

constexpr int IDNA_FLAGS = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool has_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lowercase(label.substr(0, 4)) == "xn--";
}

// Splits at every separator; the separators themselves are dropped (they all become ".").
std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  size_t at = 0;
  while (at < domain.size()) {
    size_t separator_size = 0;
    for (std::string_view separator : LABEL_SEPARATORS) {
      if (domain.substr(at).starts_with(separator)) separator_size = separator.size();
    }
    if (separator_size == 0) {
      ++at;
      continue;
    }
    labels.push_back(domain.substr(start, at - start));
    at += separator_size;
    start = at;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

std::optional<std::string> label_to_ascii(std::string_view label) {
  if (is_ascii(label) && !has_ace_prefix(label)) return ascii_lowercase(label);
  // libidn2 reads a C string; a NUL would cut the label short and is never valid in a host.
  if (label.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(label);
  char* converted = nullptr;
  int rc = idn2_to_ascii_8z(text.c_str(), &converted, IDNA_FLAGS);
  std::unique_ptr<char, decltype(&std::free)> owner(converted, &std::free);
  if (rc != IDN2_OK || converted == nullptr) return std::nullopt;
  return ascii_lowercase(converted);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  bool first = true;
  for (std::string_view label : split_labels(domain)) {
    auto ascii = label_to_ascii(label);
    if (!ascii) return std::nullopt;
    if (!first) out += '.';
    out += *ascii;
    first = false;
  }
  return out;
}

}  // namespace velmoran::url
