// The build-file client through a real proxy on loopback.
#include <string>

#include "https_file_server.h"
#include "common/identity.h"
#include "net/memory_fetch.h"
#include "proxy.h"
#include "site_server.h"

namespace velmoran::test {
namespace {

// Each row sets one proxy variable and fetches the same file with the one client. The open proxy
// must pass exactly one request to the server, the refusing proxy none.
TEST_F(ThroughAProxy, BuildDownloads) {
  write_file(folder_.path() / "content.bin", "build bytes");
  HttpsFileServer server(folder_.path(), shared_test_pki());
  server.set_routes({{"/file", {{"file", (folder_.path() / "content.bin").string()}}}});
  net::DownloadSettings settings;
  settings.user_agent = std::string(DOWNLOAD_USER_AGENT);
  settings.trusted_roots_pem = read_file(shared_test_pki() / "ca.pem");
  settings.retry_pauses = {};  // one attempt: the refusal is what the row shows
  const auto client = net::DownloadClient::create(settings).value();

  net::MemoryFetch fetch;
  fetch.url = server.url("/file");
  fetch.max_bytes = 1 << 20;
  // Only status 200 lets the body through; any other status stops the fetch with its number in the
  // message.
  fetch.judge_status = [](long status) -> std::optional<net::Verdict> {
    if (status == 200) return std::nullopt;
    return net::Verdict::abort("HTTP " + std::to_string(status));
  };
  // Every network fault asks for a retry, and with no retry pauses the refusing row ends in
  // exhausted_message applied to "fault".
  fetch.judge_fault = [](net::NetworkFault) { return net::Verdict::retry("fault"); };
  fetch.too_large_message = "too large";
  fetch.exhausted_message = [](const std::string& last) { return "gave up: " + last; };

  for (const Row& row : ROWS) {
    SCOPED_TRACE(std::string(row.variable) + (row.refusing_proxy ? ", refusing proxy" : ""));
    const ProxyEnvironment environment(row.variable, proxy_of(row).address());
    // Clearing the log for each row makes the count below cover this row's requests only.
    server.clear_log();
    const auto body = net::fetch_to_memory(client, fetch);
    if (row.answered) {
      // value_or puts the error into the compared text, so a failure shows its cause.
      EXPECT_EQ(body.value_or("failed: " + body.error()), "build bytes");
      EXPECT_EQ(server.requests().size(), 1u);
    } else {
      EXPECT_EQ(body ? "answered" : body.error(), "gave up: fault");
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

}  // namespace
}  // namespace velmoran::test
