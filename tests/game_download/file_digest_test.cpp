// File digests: known values of the three algorithms over files of zero, a few and many read
// blocks, the exact algorithm names, the I/O error coming before the name check, and the rule
// by which a computed digest matches a manifest's, down to its last digit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "game/build_file.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

TEST(FileDigestTest, KnownDigests) {
  test::TempDir folder;
  test::write_file(folder / "empty", "");
  test::write_file(folder / "abc", "abc");
  // Fifteen read blocks and a part of one more.
  test::write_file(folder / "million", std::string(1'000'000, 'a'));
  struct Row {
    const char* file;
    const char* algorithm;
    const char* digest;
  };
  const std::vector<Row> rows = {
      {"empty", "sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"empty", "sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"empty", "sha512",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abc", "sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc", "sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"million", "sha1", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"million", "sha256", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"million", "sha512",
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce57"
       "7c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " " + row.algorithm);
    const auto digest = file_digest(folder / row.file, row.algorithm);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, row.digest);
  }
}

TEST(FileDigestTest, Failures) {
  test::TempDir folder;
  test::write_file(folder / "abc", "abc");
  const std::string unknown = "Неизвестный алгоритм проверки файлов.";
  const std::string missing = "Ошибка файлов сборки: No such file or directory (os error 2)";
  struct Row {
    const char* file;
    const char* algorithm;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"abc", "SHA1", unknown},
      {"abc", "Sha256", unknown},
      {"abc", "md5", unknown},
      {"abc", "sha256 ", unknown},
      {"abc", "", unknown},
      // The file is opened first: a missing one reports that whatever the name.
      {"absent", "sha1", missing},
      {"absent", "SHA1", missing},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " '" + row.algorithm + "'");
    const auto digest = file_digest(folder / row.file, row.algorithm);
    EXPECT_EQ(digest.has_value() ? "" : digest.error(), row.message);
  }
}

TEST(FileDigestTest, MatchingRule) {
  const std::string digest = "a9993e364706816aba3e25717850c26c9cd0d89d";
  struct Row {
    std::string expected;
    bool matches;
  };
  const std::vector<Row> rows = {
      {digest, true},
      {"A9993E364706816ABA3E25717850C26C9CD0D89D", true},
      {"a9993E364706816aBa3e25717850c26c9cd0d89d", true},
      {digest.substr(0, 39), false},
      {digest.substr(0, 39) + "e", false},
      {digest + "0", false},
      {"b9993e364706816aba3e25717850c26c9cd0d89d", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(digests_match(digest, row.expected), row.matches) << row.expected;
  }
}

// A file on disk is up to date only when every digit of its digest agrees: one that differs
// in the last digit alone, the one a comparison cut short would never reach, is downloaded
// again. Both up-to-date tests, the one for a single file and the one for many, say so.
TEST(FileDigestTest, ADigestOffInItsLastDigitIsNotUpToDate) {
  test::TempDir folder;
  test::write_file(folder / "abc", "abc");
  struct Row {
    const char* algorithm;
    std::string digest;
  };
  const std::vector<Row> rows = {
      {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  const BuildFileChecker checker(folder.path());
  for (const auto& row : rows) {
    std::string off_by_one = row.digest;
    off_by_one.back() = off_by_one.back() == '0' ? '1' : '0';
    for (const auto& [hash, up_to_date] : {std::pair{row.digest, true}, {off_by_one, false}}) {
      SCOPED_TRACE(std::string(row.algorithm) + " " + hash);
      PackFile file;
      file.path = "abc";
      file.size = 3;
      file.hash = hash;
      file.algorithm = row.algorithm;
      file.platform = "all";
      const auto alone = check_build_file(folder.path(), file);
      ASSERT_TRUE(alone.has_value()) << alone.error();
      EXPECT_EQ(*alone, up_to_date);
      const auto among_many = checker.check(file);
      ASSERT_TRUE(among_many.has_value()) << among_many.error();
      EXPECT_EQ(*among_many, up_to_date);
    }
  }
}

}  // namespace
}  // namespace velmoran::game
