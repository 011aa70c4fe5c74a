/*
 * Tests the URL parser. It checks exact member values, where relative and deceptive inputs land
 * and what origin they get, and how invalid UTF-8 bytes are replaced. The last test is a round
 * trip: every case-file entry that parses must parse again from its href into an equal Url. A base
 * is parsed with the same parse first, and a base that fails to parse is left out, so the input is
 * parsed on its own.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace velmoran::url {
namespace {

// The members the browser's URL object cannot show: absent versus empty host, query and
// fragment, the path as segments, the opaque path, the dropped default port.
TEST(UrlParse, KeepsEachMemberInItsSerializedForm) {
  struct Case {
    const char* input;
    const char* base;
    Url expected;
  };
  const Case cases[] = {
      {"https://velmoran.ru", nullptr, {.scheme = "https", .host = "velmoran.ru", .path = {""}}},
      {"HTTPS://U:P@VELMORAN.RU:443/a/b?", nullptr,
       {.scheme = "https", .username = "U", .password = "P", .host = "velmoran.ru",
        .path = {"a", "b"}, .query = ""}},
      {"http://[::1]:8080/a/../b#", nullptr,
       {.scheme = "http", .host = "[::1]", .port = 8080, .path = {"b"}, .fragment = ""}},
      {"mailto:a@b?x", nullptr, {.scheme = "mailto", .opaque_path = "a@b", .query = "x"}},
      {"non-special:opaque  ?hi", nullptr,
       {.scheme = "non-special", .opaque_path = "opaque %20", .query = "hi"}},
      {"sc:a #f", nullptr, {.scheme = "sc", .opaque_path = "a%20", .fragment = "f"}},
      {"#f", "mailto:a@b?x#old",
       {.scheme = "mailto", .opaque_path = "a@b", .query = "x", .fragment = "f"}},
      {"foo:/x", nullptr, {.scheme = "foo", .path = {"x"}}},
      {"wss://host/^/a^b", nullptr, {.scheme = "wss", .host = "host", .path = {"%5E", "a%5Eb"}}},
      {"foo:///x", nullptr, {.scheme = "foo", .host = "", .path = {"x"}}},
      {"foo://h", nullptr, {.scheme = "foo", .host = "h"}},
      {"foo:/.//p", nullptr, {.scheme = "foo", .path = {"", "p"}}},
      {"file:///C|/a", nullptr, {.scheme = "file", .host = "", .path = {"C:", "a"}}},
      {"file://LocalHost/x", nullptr, {.scheme = "file", .host = "", .path = {"x"}}},
      {"../../c", "file:///C:/a/b", {.scheme = "file", .host = "", .path = {"C:", "c"}}},
      {"../x?q", "https://velmoran.ru/account/profile/edit",
       {.scheme = "https", .host = "velmoran.ru", .path = {"account", "x"}, .query = "q"}},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    // A base that fails to parse leaves base empty, and the input is then parsed without one.
    if (c.base) base = parse(c.base);
    auto url = parse(c.input, base ? &*base : nullptr);
    ASSERT_TRUE(url) << c.input;
    // Url is compared member by member, and the failure message adds the href.
    EXPECT_EQ(*url, c.expected) << c.input << " -> " << url->href();
  }
}

// Location headers and page links are bytes; a browser decodes them as UTF-8 first.
TEST(UrlParse, ReadsInvalidUtf8AsReplacementCharacters) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  // An empty href means the parse must fail. Per these cases, invalid bytes fail in the host of a
  // special scheme but are kept as escaped replacement characters in a non-special host.
  const Case cases[] = {
      {"https://velmoran.ru/\xff", "https://velmoran.ru/%EF%BF%BD"},
      {"https://velmoran.ru/?\xe2\x82", "https://velmoran.ru/?%EF%BF%BD"},
      {"https://velmoran.ru/#\xc0\xaf", "https://velmoran.ru/#%EF%BF%BD%EF%BF%BD"},
      {"mailto:\xed\xa0\x80", "mailto:%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://velmoran.ru/\xe2\x82\xac", "https://velmoran.ru/%E2%82%AC"},
      {"https://\xff.example/", std::nullopt},
      {"https://\xc3\xbc\xff.example/", std::nullopt},
      {"foo://\xff/", "foo://%EF%BF%BD/"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    // Wrapping href in an optional lets one comparison cover both a failed parse and a wrong href.
    EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, c.href) << c.input;
  }
}

TEST(Utf8, ReplacesEachMaximalInvalidSequence) {
  const std::string R = "\xEF\xBF\xBD";
  // R is the replacement character's encoding. A truncated sequence yields one R, while overlong,
  // surrogate and out-of-range forms yield one R per byte, as the case comments mark.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xd0\x98\xe2\x82\xac\xf0\x9f\x92\xa9", "\xd0\x98\xe2\x82\xac\xf0\x9f\x92\xa9"},
      {"a\xffz", "a" + R + "z"},
      {"\x80", R},
      {"\xe2\x82", R},
      {"\xe2\x82z", R + "z"},
      {"\xf0\x9f\x92", R},
      {"\xc0\xaf", R + R},                // overlong
      {"\xe0\x80\xaf", R + R + R},        // overlong
      {"\xed\xa0\x80", R + R + R},        // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xc3\xc3\xbc", R + "\xc3\xbc"},
  };
  for (const auto& [bytes, repaired] : cases) {
    EXPECT_EQ(repair_utf8(bytes), repaired) << bytes;
    // Bytes count as valid exactly when repair leaves them unchanged, so each case checks
    // is_valid_utf8 as well.
    EXPECT_EQ(is_valid_utf8(bytes), bytes == repaired) << bytes;
  }
}

// The forms that try to make an address look like the site while naming another host, or that
// hide a host or a script behind unusual syntax.
TEST(UrlParse, HostileFormsLandWhereABrowserGoes) {
  struct Case {
    const char* input;
    const char* base;
    const char* origin;  // nullptr: the address does not parse
    const char* pathname;
  };
  // Relative inputs resolve against this https base with path /a/b.
  const char* site = "https://velmoran.ru/a/b";
  // Per these cases, "https:x" against a base of the same scheme stays a relative path, while
  // without a base or under another scheme it names a host. A backslash acts as a slash before the
  // host. Non-special schemes get origin "null".
  const Case cases[] = {
      {"/\t/evil.example/", site, "https://evil.example", "/"},
      {"\\\\evil.example\\x", site, "https://evil.example", "/x"},
      {"https:evil.example", site, "https://velmoran.ru", "/a/evil.example"},
      {"https:evil.example", nullptr, "https://evil.example", "/"},
      {"http:evil.example", site, "http://evil.example", "/"},
      {"https://velmoran.ru@evil.example/", nullptr, "https://evil.example", "/"},
      {"https://velmoran.ru%2F@evil.example/", nullptr, "https://evil.example", "/"},
      {"https://velmoran.ru\\@evil.example/", nullptr, "https://velmoran.ru", "/@evil.example/"},
      {"https://velmoran.ru./", nullptr, "https://velmoran.ru.", "/"},
      {"https://%65vil.example/", nullptr, "https://evil.example", "/"},
      {"https://2130706433/", nullptr, "https://127.0.0.1", "/"},
      {"http://0x7f.1/", nullptr, "http://127.0.0.1", "/"},
      {"http://[::ffff:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]", "/"},
      {"https://velmoran.ru:443/x", nullptr, "https://velmoran.ru", "/x"},
      {"https://velmoran.ru:65536/", nullptr, nullptr, nullptr},
      {"https://1.2.3.256/", nullptr, nullptr, nullptr},
      {"javascript:alert(1)", site, "null", "alert(1)"},
      {"java\nscript:alert(1)", site, "null", "alert(1)"},
      {"mailto:a@b", nullptr, "null", "a@b"},
      {"velmoran://localhost/index.html", nullptr, "null", "/index.html"},
      {"/x", "mailto:a@b", nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::optional<Url> base;
    if (c.base) base = parse(c.base);
    auto url = parse(c.input, base ? &*base : nullptr);
    if (!c.origin) {
      // gtest evaluates the streamed message only when the check fails, that is when url holds a
      // value, so url->href() is reached only on a non-empty optional.
      EXPECT_FALSE(url) << c.input << " -> " << url->href();
      continue;
    }
    // ASSERT stops this case so origin and pathname are never read from an empty optional.
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
    EXPECT_EQ(url->pathname(), c.pathname) << c.input;
  }
}

// Whatever we parse must read back from its serialization as the same address, member by member.
TEST(UrlParse, SerializationReadsBackAsTheSameAddress) {
  // The case file has the same shape as url_dump's input: one JSON array per line, with blank
  // lines and "//" lines skipped.
  std::ifstream file(VELMORAN_URL_CASES);
  ASSERT_TRUE(file);
  int parsed = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line.starts_with("//")) continue;
    auto row = nlohmann::json::parse(line);
    std::optional<Url> base;
    // A base that fails to parse leaves base empty, so the input is parsed alone.
    if (row.size() > 1) base = parse(row[1].get<std::string>());
    auto url = parse(row[0].get<std::string>(), base ? &*base : nullptr);
    // Inputs that fail to parse are neither counted nor round-tripped.
    if (!url) continue;
    ++parsed;
    // The reparse gets no base, so every href must stand as an absolute address.
    auto again = parse(url->href());
    ASSERT_TRUE(again) << line << " -> " << url->href();
    EXPECT_EQ(*again, *url) << line << " -> " << url->href() << " -> " << again->href();
  }
  // Requiring more than 500 round trips keeps the test from passing when the file is short or most
  // of its lines fail to parse.
  EXPECT_GT(parsed, 500);
}

}  // namespace
}  // namespace velmoran::url
