// The text rules of sign-in credentials: their limits in characters, the white space trimmed
// from a login, how they are read from JSON, and the UTF-16 form they are stored in.
#include <gtest/gtest.h>

#include <string>

#include "credentials/credentials.h"
#include "common/unicode_text.h"

namespace velmoran::credentials {
namespace {

// Builds a string of exact length in characters for the limit rows: repeat("я", 254) is 254
// characters but 508 UTF-8 bytes, and times 0 gives an empty string.
std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The login may hold at most 254 characters and the password at most 1,024, counted in characters
// rather than bytes: 1,024 "😀" are 4,096 UTF-8 bytes and still pass. The blank row shows the
// length is taken before trimming, since one space plus 254 letters is refused. Trimming does
// decide emptiness, though: a login of Unicode blanks is refused while a password of three spaces
// is accepted.
TEST(Credentials, CheckCountsCharactersAndTrimsOnlyTheLogin) {
  struct Row {
    const char* what;
    Credentials credentials;
    bool accepted;
  };
  const Row rows[] = {
      {"plain", {"player", "secret"}, true},
      {"254-character login of two-byte letters", {repeat("я", 254), "p"}, true},
      {"255-character login", {repeat("я", 255), "p"}, false},
      {"blanks count towards the login's length", {" " + repeat("a", 254), "p"}, false},
      {"1,024-character password of four-byte characters", {"a", repeat("😀", 1024)}, true},
      {"1,025-character password", {"a", repeat("😀", 1025)}, false},
      {"empty login", {"", "p"}, false},
      {"login of Unicode blanks", {" \t\n\u00a0\u2003\u3000\u2028", "p"}, false},
      {"zero-width space is not white space", {"\u200b", "p"}, true},
      {"empty password", {"player", ""}, false},
      {"password of blanks", {"player", "   "}, true},
      {"login that is not UTF-8", {"pl\xffyer", "p"}, false},
      {"password that is not UTF-8", {"player", "\xc0\xaf"}, false},
  };
  for (const auto& row : rows) {
    const auto checked = check_credentials(row.credentials);
    EXPECT_EQ(checked.has_value(), row.accepted) << row.what;
    // Every refusal, whichever rule failed, carries the same single message.
    if (!checked) {
      EXPECT_EQ(checked.error(), "Введите логин и пароль от сайта.") << row.what;
    }
  }
}

// Only characters Unicode calls white space are trimmed, so U+200B stays. A byte that is not UTF-8
// (\xff) survives in the middle while the spaces around it are still dropped.
TEST(Credentials, TrimmedLoginDropsUnicodeWhiteSpaceAtBothEnds) {
  struct Row {
    std::string login;
    std::string trimmed;
  };
  const Row rows[] = {
      {"player", "player"},
      {"  player  ", "player"},
      {"\u3000\u00a0pl ay\u2029\r\n", "pl ay"},
      {"\u0085x\u205f", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},
      {" \xff ", "\xff"},
      {"   ", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(trimmed_login({row.login, "p"}), row.trimmed) << row.login;
  }
}

// An object needs string login and password. Its remember is optional, false when absent, and
// refused when null or not a bool. Unknown members are ignored even when repeated, but a repeated
// password is refused. An array takes two strings and an optional bool, and nothing more. The
// login is read as written, untrimmed.
TEST(Credentials, ReadFromObjectOrArray) {
  struct Row {
    const char* json;
    bool accepted;
    Credentials read;
  };
  const Row rows[] = {
      {R"({"login":"a","password":"b"})", true, {"a", "b", false}},
      {R"({"password":"b","remember":true,"login":" a ","other":null})", true, {" a ", "b", true}},
      {R"({"login":"a","password":"b","other":1,"other":2})", true, {"a", "b", false}},
      {R"(["a","b"])", true, {"a", "b", false}},
      {R"(["a","b",true])", true, {"a", "b", true}},
      {R"(["a","b",true,1])", false, {}},
      {R"(["a"])", false, {}},
      {R"({"login":"a"})", false, {}},
      {R"({"password":"b"})", false, {}},
      {R"({"login":"a","password":"b","password":"c"})", false, {}},
      {R"({"login":"a","password":"b","remember":null})", false, {}},
      {R"({"login":"a","password":"b","remember":1})", false, {}},
      {R"({"login":1,"password":"b"})", false, {}},
      {R"(["a",null])", false, {}},
      {"null", false, {}},
      {R"("a")", false, {}},
  };
  for (const auto& row : rows) {
    const auto value = json::parse(row.json);
    // The JSON itself must parse, so that any refusal below comes from credentials_from_value and
    // not from the parser.
    ASSERT_TRUE(value.has_value()) << row.json;
    const auto read = credentials_from_value(*value);
    ASSERT_EQ(read.has_value(), row.accepted) << row.json;
    if (!read) continue;
    EXPECT_EQ(read->login, row.read.login) << row.json;
    EXPECT_EQ(read->password, row.read.password) << row.json;
    EXPECT_EQ(read->remember, row.read.remember) << row.json;
  }
}

TEST(Utf16, RoundTripsAndRefusesBrokenText) {
  // Six UTF-16 units: a, NUL, я, the surrogate pair of 😀, and U+FFFF. The length is given
  // explicitly because of the embedded NUL.
  const std::u16string_view text(u"a\0я😀\uffff", 6);
  std::string bytes;
  for (const char16_t unit : text) {
    // Low byte first, which is the little-endian order the converters must match.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  // The same text in UTF-8 is 1+1+2+4+3 = 11 bytes.
  const std::string utf8("a\0я😀\uffff", 11);
  EXPECT_EQ(utf8_to_utf16le(utf8), bytes);
  EXPECT_EQ(utf16le_to_utf8(bytes), utf8);

  // An encoded surrogate, an overlong two-byte form, a code point above U+10FFFF, and a three-byte
  // sequence cut after two bytes.
  for (const std::string& broken : {std::string("\xed\xa0\x80"), std::string("\xc1\x81"),
                                    std::string("\xf4\x90\x80\x80"), std::string("\xe2\x82")}) {
    EXPECT_FALSE(utf8_to_utf16le(broken).has_value()) << "UTF-8 of " << broken.size() << " bytes";
  }
  // An odd byte count, a lone high surrogate, a low surrogate before a high one, and a high
  // surrogate followed by 'A'.
  for (const std::string& broken :
       {std::string("a"), std::string("\x00\xd8", 2), std::string("\x00\xdc\x00\xd8", 4),
        std::string("\x00\xd8\x41\x00", 4)}) {
    EXPECT_FALSE(utf16le_to_utf8(broken).has_value()) << "UTF-16 of " << broken.size() << " bytes";
  }
}

}  // namespace
}  // namespace velmoran::credentials
