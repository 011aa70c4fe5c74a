/*
 * Parses semantic version text in three steps. Build metadata is cut off at the first "+", then
 * the pre-release at the first "-" of what remains, and the rest must be exactly three numbers.
 * compare_precedence then orders parsed versions by their numbers and pre-release identifiers
 * alone.
 */
#include "updates/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace velmoran::updates {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// A numeric part: digits only, no leading zero unless it is "0", fits 64 bits.
std::optional<uint64_t> read_number(std::string_view text) {
  // "0" passes, while "01" and "" are refused.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports result_out_of_range for anything above 18446744073709551615, so such a
  // number is refused and never wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Always yields at least one part: "a..b" gives "a", "", "b", and "" gives one empty part. Because
// read_identifiers refuses empty parts, "1.0.0-" fails.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Identifiers of a pre-release or of build metadata. Numeric pre-release identifiers may not
// have leading zeros; build identifiers may.
std::optional<std::vector<std::string>> read_identifiers(std::string_view text,
                                                         bool numbers_strict) {
  std::vector<std::string> identifiers;
  for (const auto part : split(text, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::nullopt;
    }
    // Only pre-release identifiers are strict, so "1.0.0-01" fails while "1.0.0+01" passes.
    if (numbers_strict && all_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::nullopt;
    }
    identifiers.emplace_back(part);
  }
  return identifiers;
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers (of any length);
// alphanumeric ones compare by their ASCII bytes.
std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Pre-release numbers carry no leading zero, so a longer digit string is the larger number,
    // and equal lengths compare byte by byte. "10" is above "9" by size alone, and no conversion
    // limits the length.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A number ranks below any alphanumeric identifier, so "1" comes before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::weak_ordering::less
                                               : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // "+" is looked for first, so a "-" inside build metadata, as in "1.0.0+build-5", is not read as
  // a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = read_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first "-" starts the pre-release, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre_release = read_identifiers(text.substr(dash + 1), true);
    if (!pre_release) return std::nullopt;
    version.pre_release = std::move(*pre_release);
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = read_number(core[0]);
  const auto minor = read_number(core[1]);
  const auto patch = read_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above every pre-release of the same numbers.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A true empty() ranks above false, so the release wins. When both are empty they are
    // equivalent, whatever their build metadata.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher, so "1.0.0-alpha" comes
  // before "1.0.0-alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace velmoran::updates
