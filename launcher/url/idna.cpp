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

#include "url/ascii.h"

namespace velmoran::url {
namespace {

// U+002E and the three ideographic and full-width full stops that UTS #46 maps to it.
constexpr std::array<std::string_view, 4> LABEL_SEPARATORS{"." , "\u3002", "\uFF0E", "\uFF61"};

constexpr int IDNA_FLAGS = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;

// The length of the separator that starts at `at`, or 0.
size_t separator_length(std::string_view domain, size_t at) {
  if (domain[at] == '.') return 1;
  // Every other separator is a non-ASCII sequence, so an ASCII byte needs no further look.
  if (static_cast<unsigned char>(domain[at]) < 0x80) return 0;
  for (std::string_view separator : LABEL_SEPARATORS) {
    if (domain.substr(at).starts_with(separator)) return separator.size();
  }
  return 0;
}

// Appends the ASCII form of one label, or answers false when the label is not a valid name.
bool append_label_ascii(std::string_view label, std::string& out) {
  if (is_ascii(label) && !starts_with_ace_prefix(label)) {
    append_ascii_lowercase(label, out);
    return true;
  }
  // libidn2 reads a C string; a NUL would cut the label short and is never valid in a host.
  if (label.find('\0') != std::string_view::npos) return false;
  std::string text(label);
  char* converted = nullptr;
  int rc = idn2_to_ascii_8z(text.c_str(), &converted, IDNA_FLAGS);
  std::unique_ptr<char, decltype(&std::free)> owner(converted, &std::free);
  if (rc != IDN2_OK || converted == nullptr) return false;
  append_ascii_lowercase(converted, out);
  return true;
}

}  // namespace

bool starts_with_ace_prefix(std::string_view text) {
  return text.size() >= 4 && equals_ignoring_case(text.substr(0, 4), "xn--");
}

// Labels are split at every separator and joined again with "." (all separators become ".").
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  size_t label_start = 0;
  size_t at = 0;
  for (;;) {
    size_t separator = 0;
    while (at < domain.size() && (separator = separator_length(domain, at)) == 0) ++at;
    if (!append_label_ascii(domain.substr(label_start, at - label_start), out)) {
      return std::nullopt;
    }
    if (at == domain.size()) return out;
    out += '.';
    at += separator;
    label_start = at;
  }
}

}  // namespace velmoran::url
