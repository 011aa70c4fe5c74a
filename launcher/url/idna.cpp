// Pure function; any thread.
//
// Browsers convert international names by UTS #46: non-transitional ("ß" stays "ß"), CheckBidi
// and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. libidn2 in its
// non-transitional mode does the same UTS #46 mapping (case folding, full-width forms, the
// ideographic full stops, NFC, characters mapped to nothing) and checks bidi and joiners, but then
// also applies the IDNA2008 label rules. So it refuses some names a browser accepts:
//   - symbols and emoji that IDNA2008 disallows ("☃.net"), also written as A-labels,
//   - a hyphen at the start or end of a non-ASCII label, or "--" at its third position
//     (CheckHyphens),
//   - non-ASCII labels longer than 63 bytes once encoded (VerifyDnsLength),
//   - ASCII punctuation such as "*" inside a non-ASCII label,
//   - A-labels that do not decode and encode back to themselves ("xn--ss-"),
//   - code points newer than libidn2's Unicode tables.
// Node's URL in turn skips the bidi rule and accepts "1ب.example", which libidn2 refuses as the
// standard asks. Refusing is the safe side for every caller: such a host never equals one we
// trust, and a refused address is never opened.
// Pure ASCII labels never reach libidn2: for them the browser rules only lower-case, while
// libidn2 would apply its hyphen and length rules as well. Labels go to libidn2 one at a time
// for the same reason (it checks the length of the whole name).
// UseSTD3ASCIIRules stays off: with it libidn2 silently drops characters such as a space from a
// label instead of refusing them, and the forbidden-character check of the caller must see them.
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
