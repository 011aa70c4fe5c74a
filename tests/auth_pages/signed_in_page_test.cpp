#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "auth/signed_in_page.h"
#include "common/unicode_text.h"
#include "html/document.h"
#include "html/selector.h"
#include "small_stack.h"

namespace velmoran::auth {
namespace {

url::Url signed_in_site_base() {
  auto base = url::parse("https://velmoran.ru");
  if (!base) throw std::logic_error("test base address");
  return *base;
}

std::string in_header(std::string_view inner) {
  return "<!doctype html><html><body><header>" + std::string(inner) +
         "</header><main>page</main></body></html>";
}

constexpr std::string_view SIGN_OUT = "<a href=\"/logout\">Выйти</a>";

// "none" for a signed-out page, else the name read.
std::string reading(const std::string& page) {
  const auto account = read_signed_in_name(page, signed_in_site_base());
  if (!account) return "none";
  EXPECT_FALSE(account->remember_error);
  return account->name;
}

TEST(SignedInPage, SignOutLinkDecides) {
  struct Row {
    std::string page;
    std::string expected;
  };
  const std::string name = "<span class=user-nav-name>Steve</span>";
  const auto with_link = [&](std::string_view href) {
    return in_header("<nav><a href=\"" + std::string(href) + "\">x</a></nav>" + name);
  };
  const Row rows[] = {
      {with_link("/logout"), "Steve"},
      {with_link("/logout.php"), "Steve"},
      {with_link("/logout?next=%2F"), "Steve"},
      {with_link("/logout#top"), "Steve"},
      {with_link("logout"), "Steve"},
      {with_link("./account/../logout"), "Steve"},
      {with_link("  /logout\n"), "Steve"},
      {with_link("https://velmoran.ru/logout"), "Steve"},
      {with_link("https://velmoran.ru:443/logout.php"), "Steve"},
      {with_link("https://VELMORAN.ru/logout"), "Steve"},
      {with_link("//velmoran.ru/logout"), "Steve"},
      {with_link("/logout/"), "none"},
      {with_link("/Logout"), "none"},
      {with_link("/LOGOUT.PHP"), "none"},
      {with_link("/account/logout"), "none"},
      {with_link("/logout.php/x"), "none"},
      {with_link("/logout%2Ephp"), "none"},
      {with_link("http://velmoran.ru/logout"), "none"},
      {with_link("https://velmoran.ru:8443/logout"), "none"},
      {with_link("https://evil.example/logout"), "none"},
      {with_link("https://velmoran.ru.evil.example/logout"), "none"},
      {with_link("javascript:'/logout'"), "none"},
      {with_link(""), "none"},
      // a link outside every header does not count
      {"<!doctype html><body><a href=/logout>x</a>" + name + "</body>", "none"},
      {in_header(name) + "<footer><a href=/logout>x</a></footer>", "none"},
      // an anchor without href is not a link
      {in_header("<a>/logout</a>" + name), "none"},
      // an SVG link's xlink:href is an attribute in the XLink namespace, not [href]
      {in_header("<svg><a xlink:href=\"/logout\"><text>x</text></a></svg>" + name), "none"},
      // the sign-in form wins over everything
      {in_header(std::string(SIGN_OUT) + name) + "<form><input id=loginIdentifier></form>",
       "none"},
      {in_header(std::string(SIGN_OUT) + name + "<div id=loginIdentifier></div>"), "none"},
      // an unresolvable link is skipped and the next one tried
      {in_header("<a href=\"https://a b/\">x</a><a href=\"http://[::1/\">y</a>" +
                 std::string(SIGN_OUT) + name),
       "Steve"},
      // template contents are not shown to a visitor
      {in_header("<template>" + std::string(SIGN_OUT) + "</template>" + name), "none"},
      // a header anywhere counts, even inside the page body
      {"<!doctype html><main><article><header>" + std::string(SIGN_OUT) + name +
           "</header></article></main>",
       "Steve"},
      {"", "none"},
      {"\xFF\xFE<<<>>>&&&", "none"},
  };
  for (const Row& row : rows) EXPECT_EQ(reading(row.page), row.expected) << row.page;
}

TEST(SignedInPage, NameChoice) {
  struct Row {
    std::string header;
    std::string expected;
  };
  const std::string link(SIGN_OUT);
  const std::string seventy(70, 'x');
  std::string seventy_cyrillic;
  for (int i = 0; i < 70; ++i) seventy_cyrillic += "ж";
  const Row rows[] = {
      {link + "<span class=user-nav-name>  Steve \n</span>", "Steve"},
      {link + "<span class=\"nav user-nav-name\">Steve</span>", "Steve"},
      {link + "<span class=user-nav-name><span>Ste</span><span>ve</span></span>", "Steve"},
      {link + "<span class=user-nav-name><b>Ste</b>\n<i>ve</i></span>", "Ste\nve"},
      {link + "<span class=user-nav-name>St&eacute;ve&nbsp;</span>", "St\u00E9ve"},
      {link + "<span class=user-nav-name>Ste<!-- x -->ve</span>", "Steve"},
      // blank first choices are passed over
      {link + "<span class=user-nav-name> \u00A0</span><span class=user-nav-name>Alex</span>",
       "Alex"},
      {link + "<span class=user-nav-name><template>Hidden</template></span>"
              "<span class=user-name>Alex</span>",
       "Alex"},
      // the second choice: one group, document order across its members
      {link + "<span class=account-name>First</span><span class=user-name>Second</span>",
       "First"},
      {link + "<span class=user-nick>Nick</span>", "Nick"},
      {link + "<span class=username>u</span><span class=nav-user-name>n</span>", "u"},
      {link + "<span class=user-nickname>  </span><span class=nav-user-name>n</span>", "n"},
      // the first choice wins even when it comes later in the page
      {link + "<span class=user-name>Second</span><span class=user-nav-name>First</span>",
       "First"},
      // nothing usable: the default name
      {link, "Игрок Velmoran"},
      {link + "<span class=user-nav-name>   </span>", "Игрок Velmoran"},
      {link + "<span class=user-nav-name-x>Steve</span>", "Игрок Velmoran"},
      // cut to 64 characters, not bytes
      {link + "<span class=user-nav-name>" + seventy + "</span>", seventy.substr(0, 64)},
      {link + "<span class=user-nav-name>" + seventy_cyrillic + "</span>",
       seventy_cyrillic.substr(0, 128)},
  };
  for (const Row& row : rows) EXPECT_EQ(reading(in_header(row.header)), row.expected) << row.header;
  // Names outside the header do not count.
  EXPECT_EQ(reading(in_header(link) + "<span class=user-nav-name>Steve</span>"),
            "Игрок Velmoran");
}

TEST(SignedInPage, FormToken) {
  struct Row {
    std::string page;
    std::optional<std::string> token;
  };
  const Row rows[] = {
      {"<form><input type=hidden name=csrf_token value=abc></form>", "abc"},
      {"<form method=post><div><input name=\"csrf_token\" value=\"a&amp;b\"></div></form>", "a&b"},
      {"<form><input name=csrf_token value=\"\"></form>", ""},
      {"<form><input name=csrf_token value></form>", ""},
      {"<form><input name=csrf_token></form><form><input name=csrf_token value=late></form>",
       std::nullopt},
      {"<input name=csrf_token value=loose>", std::nullopt},
      {"<form><input name=CSRF_TOKEN value=x></form>", std::nullopt},
      {"<form><input name=csrf value=x></form>", std::nullopt},
      {"<form><input name=other value=1><input name=csrf_token value=2></form>", "2"},
      {"<form><meta name=csrf_token value=x></form>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(read_form_token(row.page), row.token) << row.page;
}

TEST(SignedInPage, SiteErrorText) {
  struct Row {
    std::string page;
    std::optional<std::string> text;
  };
  const Row rows[] = {
      {"<div class=\"alert alert-danger\">\n  Неверный пароль.  \n</div>", "Неверный пароль."},
      {"<div class=alert-danger><strong>Ошибка:</strong> <em>нет</em> такого логина</div>",
       "Ошибка: нет такого логина"},
      {"<p class=auth-error>first</p><div class=alert-danger>second</div>", "first"},
      {"<p class=error-message> </p><p class=alert-error>second</p>", "second"},
      {"<p class=alert>not an error box</p>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(read_site_error_text(row.page), row.text) << row.page;
}

// Element texts are trimmed of every character of Unicode's White_Space property and of
// nothing else.
TEST(PageText, TrimsEveryUnicodeWhiteSpaceCharacter) {
  const char32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                  0x2029, 0x202F, 0x205F, 0x3000};
  const auto utf8 = [](char32_t c) {
    std::string out;
    const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | c >> 6), put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | c >> 12), put(0x80 | (c >> 6 & 0x3F)), put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | c >> 18), put(0x80 | (c >> 12 & 0x3F)), put(0x80 | (c >> 6 & 0x3F)),
          put(0x80 | (c & 0x3F));
    }
    return out;
  };
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const bool listed = std::find(std::begin(white_space), std::end(white_space), c) !=
                        std::end(white_space);
    const std::string character = utf8(c);
    const std::string text = character + "x" + character;
    EXPECT_EQ(trim_unicode_white_space(text), listed ? "x" : text)
        << std::hex << static_cast<unsigned>(c);
  }
  // The same rule on a page: a name wrapped in all of them at once. The parser's decoder turns
  // the two controls among them, U+000B and U+0085, into U+FFFD (browsers keep them), so they
  // cannot reach a page's text.
  std::string wrapped;
  for (char32_t c : white_space)
    if (c != 0x0B && c != 0x85) wrapped += utf8(c);
  const auto account = read_signed_in_name(
      in_header(std::string(SIGN_OUT) + "<b class=user-nav-name>" + wrapped + "Ste ve" +
                wrapped + "</b>"),
      signed_in_site_base());
  ASSERT_TRUE(account);
  EXPECT_EQ(account->name, "Ste ve");
}

TEST(PageText, CutsAtCharactersNotBytes) {
  struct Row {
    std::string_view text;
    std::size_t count;
    std::string_view expected;
  };
  const Row rows[] = {
      {"abcdef", 3, "abc"},
      {"абвгд", 2, "аб"},
      {"a\U0001F600b", 2, "a\U0001F600"},
      {"ab", 5, "ab"},
      {"ab", 0, ""},
      {"", 3, ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(first_chars(row.text, row.count), row.expected) << row.text;
}

TEST(SignedInPage, DeeplyNestedBlankNamesStayLinear) {
  // A hundred thousand nested name elements that are all blank: taking every match's text in
  // turn would be quadratic; the reading must skip a blank match's inner matches.
  std::string header(SIGN_OUT);
  for (int i = 0; i < 100'000; ++i) header += "<span class=\"user-nav-name user-name\"> ";
  const std::string page = in_header(header);
  std::string name;
  test::run_with_stack(512 * 1024, [&] { name = reading(page); });
  EXPECT_EQ(name, "Игрок Velmoran");
}

}  // namespace
}  // namespace velmoran::auth
