#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/page_origin.h"
#include "shell/page_address.h"

namespace velmoran::main {
namespace {

struct AddressCase {
  std::string_view address;
  std::optional<std::string> asset;  // what the handler serves; none: refused everywhere
};

// The navigation filter and the asset handler read an address the same way: whatever the
// window may show is served, and whatever it refuses stays off the screen.
TEST(PageAddress, TheFilterAcceptsExactlyWhatTheHandlerServes) {
  const std::vector<AddressCase> cases = {
      {"velmoran://localhost/index.html", "/index.html"},
      {"velmoran://localhost/", "/index.html"},
      {"velmoran://localhost", "/index.html"},
      {"velmoran://localhost/test/bridge.html", "/test/bridge.html"},
      {"velmoran://localhost/assets/logo.svg?x=1#top", "/assets/logo.svg"},
      {"velmoran://localhost/assets/../index.html", "/index.html"},
      {"velmoran://localhost/a/%2e%2e/app.js", "/app.js"},
      {"VELMORAN://localhost/app.js", "/app.js"},
      // Second spellings of the origin: the page never names them, so they are not it.
      {"velmoran://user@localhost/index.html", std::nullopt},
      {"velmoran://user:secret@localhost/index.html", std::nullopt},
      {"velmoran://:secret@localhost/index.html", std::nullopt},
      {"velmoran://localhost:8080/assets/logo.svg?x=1#top", std::nullopt},
      {"velmoran://localhost:80/index.html", std::nullopt},
      {"velmoran://LOCALHOST/index.html", std::nullopt},
      {"http://velmoran.localhost/index.html", std::nullopt},
      {"https://velmoran.localhost/", std::nullopt},
      {"http://localhost/index.html", std::nullopt},
      {"https://localhost/", std::nullopt},
      {"velmoran://localhost.example/", std::nullopt},
      {"velmoran://evil.localhost/", std::nullopt},
      {"velmoran://127.0.0.1/", std::nullopt},
      {"velmoran:localhost/index.html", std::nullopt},
      {"velmoran:///index.html", std::nullopt},
      {"https://velmoran.ru/player", std::nullopt},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"file:///index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"about:srcdoc", std::nullopt},
      {"data:text/html,<p>x</p>", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"blob:velmoran://localhost/1234", std::nullopt},
      {"", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& [address, asset] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(shell::page_asset_path(address), asset);
    EXPECT_EQ(navigation_filter(address), asset.has_value());
  }
}

}  // namespace
}  // namespace velmoran::main
