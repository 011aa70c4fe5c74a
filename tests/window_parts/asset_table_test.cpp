/*
 * Checks the embedded asset table against the probe pages folder on disk. Each regular file must
 * be found under "/probe/" plus its relative path and decompress to identical bytes. Lookups must
 * be exact, content types must follow the file kind, and the table's script hashes must equal
 * hashes computed here from the folder's two script files.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>

#include "shell/asset_table.h"
#include "temp_dir.h"

namespace velmoran::shell {
namespace {

const std::filesystem::path PAGES = VELMORAN_PROBE_PAGES;

// SHA-256 gives 32 bytes, which EVP_EncodeBlock writes as 44 base64 characters plus a NUL. The
// 64-byte buffer is enough, and the string constructor stops at that NUL. The result is wrapped as
// 'sha256-…', quotes included.
std::string script_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char text[64] = {};
  EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text)) + "'";
}

TEST(AssetTable, EveryFileOfTheFolderComesBackByteForByte) {
  const AssetTable& table = embedded_asset_table();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PAGES)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // lexically_relative with generic_string gives forward slashes, so PAGES/sub/x.js becomes the
    // key "/probe/sub/x.js".
    const std::string key = "/probe/" + entry.path().lexically_relative(PAGES).generic_string();
    SCOPED_TRACE(key);
    const AssetEntry* found = find_asset(table, key);
    ASSERT_NE(found, nullptr);
    const auto plain = decompress_asset(table, *found);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, velmoran::test::read_file(entry.path()));
    // The size the entry records must agree with what decompression produced.
    EXPECT_EQ(found->plain_size, plain->size());
  }
  // Since every file was found, equal counts mean the table holds no entries beyond the folder's
  // files.
  EXPECT_EQ(table.entries.size(), files);
}

TEST(AssetTable, AMissingKeyIsNotFound) {
  const AssetTable& table = embedded_asset_table();
  // Keys match only exactly, with no case folding, trimming, dot-segment resolution or prefix
  // match.
  for (const std::string_view key : {"", "/", "/probe", "/probe/", "probe/bridge.html",
                                     "/probe/bridge.htm", "/probe/bridge.html ", "/PROBE/bridge.html",
                                     "/probe/../probe/bridge.html", "/index.html"}) {
    EXPECT_EQ(find_asset(table, key), nullptr) << key;
  }
}

TEST(AssetTable, NamesTheContentTypeOfEachKind) {
  const AssetTable& table = embedded_asset_table();
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/probe/bridge.html", "text/html; charset=utf-8"},
      {"/probe/probe.css", "text/css; charset=utf-8"},
      {"/probe/probe.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& [key, type] : cases) {
    const AssetEntry* found = find_asset(table, key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->content_type, type) << key;
  }
}

TEST(AssetTable, CarriesTheHashOfEachScriptAndNoInlineOnes) {
  const AssetTable& table = embedded_asset_table();
  std::vector<std::string> expected;
  for (const auto* name : {"child.js", "probe.js"}) {
    expected.push_back(script_hash(velmoran::test::read_file(PAGES / name)));
  }
  std::vector<std::string> carried(table.script_hashes.begin(), table.script_hashes.end());
  // Both lists are sorted so that only the set of hashes is compared, not their order in the
  // table.
  std::sort(carried.begin(), carried.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(carried, expected);
  // The table may list pages, but each page's inline script hashes must be empty.
  for (const auto& page : table.inline_script_hashes) {
    EXPECT_TRUE(page.hashes.empty()) << page.page;
  }
}

}  // namespace
}  // namespace velmoran::shell
