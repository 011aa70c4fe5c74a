/*
 * Checks form_urlencode with one table. Pairs are joined with "&" and "=" in the given order, with
 * duplicates kept. Spaces become "+", and letters, digits and *-._ stay as they are. Every other
 * byte, including "~" and invalid UTF-8, becomes "%" plus two uppercase hex digits.
 */
#include "url/form_encoding.h"

#include <gtest/gtest.h>

namespace velmoran::url {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormEncoding, EncodesEachPairInOrder) {
  struct Case {
    Pairs pairs;
    std::string expected;
  };
  // An empty list gives an empty string, while one pair of empty strings still gives "=".
  const Case cases[] = {
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {{{"b", "2"}, {"a", "1"}, {"b", "3"}}, "b=2&a=1&b=3"},
      {{{"q", "a b  c"}}, "q=a+b++c"},
      {{{"keep", "AZaz09*-._"}}, "keep=AZaz09*-._"},
      {{{"tilde", "~"}}, "tilde=%7E"},
      {{{"marks", "&=+%"}}, "marks=%26%3D%2B%25"},
      {{{"a&b=c", "d=e&f"}}, "a%26b%3Dc=d%3De%26f"},
      {{{"login", "Игрок"}}, "login=%D0%98%D0%B3%D1%80%D0%BE%D0%BA"},
      {{{"p", "!\"#$'()/:;<>?@[\\]^`{|},"}},
       "p=%21%22%23%24%27%28%29%2F%3A%3B%3C%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%2C"},
      {{{"c", std::string("\0\t\n\r\x7f", 5)}}, "c=%00%09%0A%0D%7F"},
      {{{"raw", "\xff\xfe"}}, "raw=%FF%FE"},
      {{{"csrf_token", "x/y+z=="}, {"login", " player "}, {"password", "p@ss w0rd"}},
       "csrf_token=x%2Fy%2Bz%3D%3D&login=+player+&password=p%40ss+w0rd"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.pairs), c.expected) << c.expected;
}

}  // namespace
}  // namespace velmoran::url
