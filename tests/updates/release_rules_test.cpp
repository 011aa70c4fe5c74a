// The rules of a release: version order, the manifest's shape and the version named in the
// signature's trusted comment.
#include <gtest/gtest.h>

#include <string>

#include "updates/release_manifest.h"
#include "updates/release_signature.h"
#include "updates/semantic_version.h"

namespace velmoran::updates {
namespace {

// Every row must be accepted or refused exactly as marked; for example, 18446744073709551615 is
// 2^64 − 1, the largest value that fits in 64 bits, and one more must be refused.
TEST(SemanticVersion, ReadsOnlyWellFormedVersions) {
  const struct {
    const char* text;
    bool accepted;
  } rows[] = {
      {"0.4.12", true},
      {"10.20.30", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+001", true},  // build identifiers may have leading zeros
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},  // beyond 64 bits
      {"1.2", false},
      {"1.2.3.4", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-01", false},  // numeric pre-release identifiers may not
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-alpha..1", false},
      {"1.2.3-alpha_1", false},
      {"1.2.3+build+more", false},
      {"-1.2.3", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_semantic_version(row.text).has_value(), row.accepted) << row.text;
  }
}

// For example, -2 < -10 < -alpha holds because numeric identifiers compare as numbers and rank
// below text. alpha < alpha.1 because fewer fields rank lower, and every pre-release is below its
// plain release.
TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {
      "0.4.11",      "0.4.12-0",      "0.4.12-2",       "0.4.12-10",  "0.4.12-alpha",
      "0.4.12-alpha.1", "0.4.12-alpha.beta", "0.4.12-beta", "0.4.12-beta.2", "0.4.12-beta.11",
      "0.4.12-rc.1", "0.4.12",        "0.4.13",         "0.5.0",      "0.10.0",
      "1.0.0",       "2.0.0",         "18446744073709551615.0.0",
  };
  const std::size_t count = std::size(ascending);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const auto lower = parse_semantic_version(ascending[i]);
    const auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    // Both directions are checked, so a comparison that returns the same sign either way fails.
    EXPECT_TRUE(compare_precedence(*lower, *higher) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(*higher, *lower) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Long numeric pre-release identifiers compare as numbers, not as text or 64-bit values.
  const auto long_low = parse_semantic_version("1.0.0-99999999999999999999");
  const auto long_high = parse_semantic_version("1.0.0-100000000000000000000");
  ASSERT_TRUE(long_low && long_high);
  EXPECT_TRUE(compare_precedence(*long_low, *long_high) < 0);
  // Build metadata never orders.
  const auto plain = parse_semantic_version("0.4.12");
  const auto built = parse_semantic_version("0.4.12+linux.7");
  ASSERT_TRUE(plain && built);
  EXPECT_TRUE(compare_precedence(*plain, *built) == 0);
}

std::string manifest_with(const std::string& members) { return "{" + members + "}"; }

// The single linux-x86_64 entry whose url and signature every accepted row is checked against; the
// signature is compared as plain text.
const std::string ENTRY =
    R"("platforms": {"linux-x86_64": {"url": "https://site.test/p", "signature": "c2ln"}})";

// Rows with no problem must read as version 0.5.0 with ENTRY's package, and any other row must
// fail with exactly its ManifestProblem. The table shows that a byte-order mark, an array, a
// duplicate key and a wrongly typed field are all refused.
TEST(ReleaseManifest, ReadsTheReleaseAndRefusesOtherShapes) {
  const struct {
    const char* what;
    std::string text;
    std::optional<ManifestProblem> problem;  // none: accepted
  } rows[] = {
      {"full", manifest_with(R"("version": "0.5.0", "notes": "n", "pub_date": "d", )" + ENTRY),
       std::nullopt},
      {"notes and date left out", manifest_with(R"("version": "0.5.0", )" + ENTRY), std::nullopt},
      {"notes null", manifest_with(R"("version": "0.5.0", "notes": null, )" + ENTRY),
       std::nullopt},
      {"unknown members", manifest_with(R"("version": "0.5.0", "extra": [1], )" + ENTRY),
       std::nullopt},
      {"not JSON", "<html>503</html>", ManifestProblem::not_json},
      {"an array", "[]", ManifestProblem::not_json},
      {"a byte-order mark", "\xEF\xBB\xBF" + manifest_with(R"("version": "0.5.0", )" + ENTRY),
       ManifestProblem::not_json},
      {"no version", manifest_with(ENTRY), ManifestProblem::bad_field},
      {"version twice",
       manifest_with(R"("version": "0.4.1", "version": "0.5.0", )" + ENTRY),
       ManifestProblem::bad_field},
      {"version a number", manifest_with(R"("version": 5, )" + ENTRY), ManifestProblem::bad_field},
      {"notes a number", manifest_with(R"("version": "0.5.0", "notes": 1, )" + ENTRY),
       ManifestProblem::bad_field},
      {"no platforms", manifest_with(R"("version": "0.5.0")"), ManifestProblem::bad_field},
      {"platforms a list", manifest_with(R"("version": "0.5.0", "platforms": [])"),
       ManifestProblem::bad_field},
      {"version not semantic", manifest_with(R"("version": "0.5", )" + ENTRY),
       ManifestProblem::bad_version},
      {"no url",
       manifest_with(R"("version": "0.5.0", "platforms": {"linux-x86_64": {"signature": "c2ln"}})"),
       ManifestProblem::bad_field},
      {"entry twice",
       manifest_with(R"("version": "0.5.0", "platforms": {"linux-x86_64": {"url": "https://a/",
         "signature": "x"}, "linux-x86_64": {"url": "https://b/", "signature": "y"}})"),
       ManifestProblem::bad_field},
      {"url that does not parse",
       manifest_with(
           R"("version": "0.5.0", "platforms": {"linux-x86_64": {"url": "https://[::1", "signature": "x"}})"),
       ManifestProblem::bad_url},
  };
  for (const auto& row : rows) {
    // The result converts to bool, gives the manifest through ->, and gives the problem through
    // error() when it fails.
    const auto read = read_release_manifest(row.text, LINUX_PLATFORM);
    if (!row.problem) {
      ASSERT_TRUE(read) << row.what;
      EXPECT_EQ(read->version, "0.5.0") << row.what;
      // release holds the package for the requested platform; it must be present before its
      // members are read.
      ASSERT_TRUE(read->release) << row.what;
      EXPECT_EQ(read->release->url, "https://site.test/p") << row.what;
      EXPECT_EQ(read->release->signature, "c2ln") << row.what;
    } else {
      ASSERT_FALSE(read) << row.what;
      EXPECT_EQ(read.error(), *row.problem) << row.what;
    }
  }
}

// A manifest that has platforms, none of them this one, is still read: the version comes back and
// release is empty. A missing "platforms" member, by contrast, is bad_field.
TEST(ReleaseManifest, OtherPlatformsOnlyGiveNoPackage) {
  const auto read = read_release_manifest(
      R"({"version": "0.5.0", "platforms": {"windows-x86_64": {"url": "https://a/", "signature": "x"}}})",
      LINUX_PLATFORM);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "0.5.0");
  EXPECT_FALSE(read->release);
}

// The rows require tab-separated fields whose name is the text before the first ':', and exactly
// one version field equal to the release byte for byte. Case, spacing, a "v" prefix and build
// metadata all count as different.
TEST(TrustedComment, NamesExactlyTheReleasesVersion) {
  const struct {
    const char* comment;
    bool names;
  } rows[] = {
      {"timestamp:1700000000\tfile:velmoran-launcher\tversion:0.5.0", true},
      {"version:0.5.0", true},
      {"timestamp:1\tversion:0.5.0\thashed", true},
      {"timestamp:1\tfile:x", false},                     // no version at all
      {"timestamp:1\tversion:0.4.13", false},             // another release
      {"version:0.5.0\tversion:0.5.0", false},            // named twice
      {"version:0.5.0\tversion:0.4.13", false},
      {"version:0.5.0 ", false},                          // not byte for byte
      {"version:v0.5.0", false},
      {"version:0.5.0+build", false},
      {"file:version:0.5.0", false},                      // the name is the part before ':'
      {"Version:0.5.0", false},
      {"timestamp:1 version:0.5.0", false},               // fields are split at tabs only
  };
  for (const auto& row : rows) {
    EXPECT_EQ(names_version(row.comment, "0.5.0"), row.names) << row.comment;
  }
}

}  // namespace
}  // namespace velmoran::updates
