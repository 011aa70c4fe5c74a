// The site session through a real proxy on loopback.
#include <string>

#include "auth/site_session.h"
#include "proxy.h"
#include "site_fixture.h"
#include "site_server.h"

namespace velmoran::test {
namespace {

// These are the same rows as for the build-file client, sent through one session made before the
// loop, so each row's variable matters only when its request is made.
TEST_F(ThroughAProxy, SiteRequests) {
  StandInSite site;
  site.set_script({{"routes", {{"/page", {{"body", "Привет"}}}}}});
  const auto session = auth::fresh_session(site);
  for (const Row& row : ROWS) {
    SCOPED_TRACE(std::string(row.variable) + (row.refusing_proxy ? ", refusing proxy" : ""));
    const ProxyEnvironment environment(row.variable, proxy_of(row).address());
    // Clearing the requests for each row makes the count cover this row only.
    site.clear_requests();
    const auto page = auth::site_request(*session, "/page");
    if (row.answered) {
      EXPECT_EQ(page.value_or("failed: " + page.error()), "Привет");
      EXPECT_EQ(site.requests().size(), 1u);
    } else {
      // A refused tunnel must end in the session's own message naming the host, with no request
      // reaching the site.
      EXPECT_EQ(page ? "answered" : page.error(), "Не удалось подключиться к 127.0.0.1.");
      EXPECT_TRUE(site.requests().empty());
    }
  }
}

}  // namespace
}  // namespace velmoran::test
