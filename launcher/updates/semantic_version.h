// Semantic versions (major.minor.patch, an optional pre-release after "-" and optional build
// metadata after "+"), read strictly and ordered by precedence: a pre-release comes before its
// release, and build metadata never changes the order. Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::updates {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::vector<std::string> build;        // kept for completeness; ignored by the order
};

// None for anything that is not exactly a semantic version: no "v" prefix, no blanks, no
// leading zeros in numbers, no empty identifiers, numbers that fit 64 bits.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence order; versions that differ only in build metadata are equivalent.
std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace velmoran::updates
