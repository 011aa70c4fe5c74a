#include <gtest/gtest.h>

#include "game/build_url.h"

namespace velmoran::game {
namespace {

TEST(BuildUrl, HttpsWithHostAndNoCredentials) {
  constexpr const char* MALFORMED = "Некорректная ссылка сборки.";
  constexpr const char* NOT_HTTPS = "Файлы сборки должны загружаться по HTTPS.";
  struct Row {
    const char* address;
    const char* error;  // empty when accepted
  };
  const Row rows[] = {
      {"https://velmoran.example/downloads/minigame/mods/a.jar", ""},
      {"HTTPS://velmoran.example/a.jar", ""},
      {"hTtPs://VELMORAN.example/a.jar", ""},
      {"https://velmoran.example:8443/a.jar?token=1#part", ""},
      {"https://127.0.0.1:1/a.jar", ""},
      {"https://[::1]/a.jar", ""},
      {"https:velmoran.example/a.jar", ""},   // a browser reads the missing slashes in
      {"  https://velmoran.example/a.jar\n", ""},
      {"https://:@velmoran.example/a.jar", ""},  // an empty password is no password
      {"http://velmoran.example/a.jar", NOT_HTTPS},
      {"file:///etc/passwd", NOT_HTTPS},
      {"ftp://velmoran.example/a.jar", NOT_HTTPS},
      {"wss://velmoran.example/a.jar", NOT_HTTPS},
      {"httpss://velmoran.example/a.jar", NOT_HTTPS},
      {"javascript:alert(1)", NOT_HTTPS},
      {"data:text/plain,x", NOT_HTTPS},
      {"https://player@velmoran.example/a.jar", NOT_HTTPS},
      {"https://player:secret@velmoran.example/a.jar", NOT_HTTPS},
      {"https://:secret@velmoran.example/a.jar", NOT_HTTPS},
      {"", MALFORMED},
      {"not an address", MALFORMED},
      {"mods/a.jar", MALFORMED},
      {"//velmoran.example/a.jar", MALFORMED},
      {"https://", MALFORMED},
      {"https://velmoran .example/a.jar", MALFORMED},
      {"https://[::1/a.jar", MALFORMED},
      {"https://velmoran.example:65536/a.jar", MALFORMED},
  };
  for (const auto& row : rows) {
    const Status answer = check_build_url(row.address);
    EXPECT_EQ(answer ? std::string() : answer.error(), row.error) << row.address;
  }
}

}  // namespace
}  // namespace velmoran::game
