// The download client and its transfer loop against a real HTTPS server on loopback with a
// certificate authority made by the test: identity, https-only redirects, time limits, trust,
// retries and the cap of an in-memory download.
#include "net/download_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client_limits.h"
#include "https_file_server.h"
#include "loopback_port.h"
#include "common/identity.h"
#include "net/memory_fetch.h"
#include "server_process.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string fault_name(net::NetworkFault fault) {
  switch (fault) {
    case net::NetworkFault::timed_out: return "timed out";
    case net::NetworkFault::not_connected: return "not connected";
    case net::NetworkFault::broken: return "broken";
    case net::NetworkFault::malformed_address: return "malformed address";
  }
  return "?";
}

// Plain rules that name every outcome, so a row can say exactly how a fetch ended.
net::MemoryFetch plain_fetch(std::string url, std::size_t max_bytes = 1 << 20) {
  net::MemoryFetch fetch;
  fetch.url = std::move(url);
  fetch.max_bytes = max_bytes;
  fetch.judge_status = [](long status) -> std::optional<net::Verdict> {
    if (status >= 200 && status <= 299) return std::nullopt;
    if (status == 429 || (status >= 500 && status <= 599)) {
      return net::Verdict::retry("HTTP " + std::to_string(status));
    }
    return net::Verdict::abort("refused with HTTP " + std::to_string(status));
  };
  fetch.judge_fault = [](net::NetworkFault fault) {
    return net::Verdict::retry(fault_name(fault));
  };
  fetch.too_large_message = "too large";
  fetch.exhausted_message = [](const std::string& last) { return "gave up: " + last; };
  return fetch;
}

// Short pauses; limits that no loaded machine reaches unless a row asks for a short one.
net::DownloadSettings quick_settings(const std::string& roots_pem,
                                     const test::ClientLimits& limits = test::GENEROUS_LIMITS) {
  net::DownloadSettings settings;
  settings.user_agent = std::string(DOWNLOAD_USER_AGENT);
  settings.trusted_roots_pem = roots_pem;
  limits.apply_to(settings);
  settings.retry_pauses = {5ms, 5ms, 5ms, 5ms};
  return settings;
}

class DownloadClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(net::init_network());
    folder_ = new test::TempDir();
    test::make_test_pki(folder_->path());
    test::write_file(folder_->path() / "content.bin", content());
    server_ = new test::HttpsFileServer(folder_->path(), folder_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }

  static std::string content() {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 % 251);
    return bytes;
  }
  static std::string file() { return (folder_->path() / "content.bin").string(); }
  static std::string roots() { return test::read_file(folder_->path() / "ca.pem"); }

  static std::shared_ptr<const net::DownloadClient> client(const net::DownloadSettings& settings) {
    auto made = net::DownloadClient::create(settings);
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
  static Result<std::string> fetch(const net::MemoryFetch& fetch,
                                   const test::ClientLimits& limits = test::GENEROUS_LIMITS) {
    return net::fetch_to_memory(client(quick_settings(roots(), limits)), fetch);
  }

  static test::TempDir* folder_;
  static test::HttpsFileServer* server_;
};

test::TempDir* DownloadClientTest::folder_ = nullptr;
test::HttpsFileServer* DownloadClientTest::server_ = nullptr;

TEST_F(DownloadClientTest, SendsItsIdentityAndNoRangeOrCookie) {
  server_->set_routes({{"/plain", {{"file", file()}}}});
  server_->clear_log();
  const auto body = fetch(plain_fetch(server_->url("/plain")));
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(*body, content());
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].user_agent, "Velmoran-Launcher/0.4.12");
  EXPECT_EQ(requests[0].range, std::nullopt);
  EXPECT_EQ(requests[0].cookie, std::nullopt);
}

TEST_F(DownloadClientTest, RefusesPlainHttp) {
  server_->set_routes({{"/plain", {{"file", file()}}}});
  server_->clear_log();
  const auto body = fetch(plain_fetch(server_->url("http", "/plain")));
  EXPECT_EQ(body.has_value() ? "" : body.error(), "gave up: broken");
  EXPECT_TRUE(server_->requests().empty());
}

// An address the client cannot take at all is told apart from a failed connection.
TEST_F(DownloadClientTest, NamesAnAddressItCannotTake) {
  server_->clear_log();
  const auto body = fetch(plain_fetch(server_->url("/a b")));
  EXPECT_EQ(body.has_value() ? "" : body.error(), "gave up: malformed address");
  EXPECT_TRUE(server_->requests().empty());
}

// The manifest, its signature and the files are fetched one run after another on the one
// client of the process; its pool keeps the connection between runs.
TEST_F(DownloadClientTest, RunsOneAfterAnotherShareTheConnection) {
  server_->set_routes({{"/plain", {{"file", file()}}}});
  server_->clear_log();
  const auto shared = client(quick_settings(roots()));
  for (int i = 0; i < 3; ++i) {
    const auto body = net::fetch_to_memory(shared, plain_fetch(server_->url("/plain")));
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(*body, content());
  }
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].client_port, requests[0].client_port);
  EXPECT_EQ(requests[2].client_port, requests[0].client_port);
}

// A chain /hop0 -> /hop1 -> ... -> /hop<hops> where the last serves the file. Every hop sets a
// cookie that a client with a cookie store would send back on the next one.
json redirect_chain(const std::string& prefix, int hops, const std::string& file) {
  json routes = json::object();
  for (int i = 0; i < hops; ++i) {
    routes[prefix + std::to_string(i)] = {
        {"steps",
         {{{"redirect", "{https}" + prefix + std::to_string(i + 1)},
           {"headers", {{"Set-Cookie", "hop=" + std::to_string(i) + "; Path=/"}}}}}}};
  }
  routes[prefix + std::to_string(hops)] = {{"file", file}};
  return routes;
}

TEST_F(DownloadClientTest, RedirectsAndTheirLimits) {
  struct Row {
    const char* name;
    json routes;
    std::string start;
    std::string expected;  // "" for the file's content
    std::size_t requests;  // that reached the server in all
  };
  const std::vector<Row> rows = {
      {"ten hops are followed", redirect_chain("/ten", 10, file()), "/ten0", "", 11},
      {"an eleventh hop is refused on every attempt", redirect_chain("/eleven", 11, file()),
       "/eleven0", "gave up: broken", 5 * 11},
      {"a relative location keeps https",
       {{"/relative", {{"steps", {{{"redirect", "/relative-target"}}}}}},
        {"/relative-target", {{"file", file()}}}},
       "/relative",
       "",
       2},
      {"a redirect to http is refused",
       {{"/to-http", {{"steps", {{{"redirect", "{http}/plain-target"}}}}}},
        {"/plain-target", {{"file", file()}}}},
       "/to-http",
       "gave up: broken",
       5},
      // Refused at the end of the redirect's head: waiting for the rest of its body would
      // run into the read limit and be reported as a server that stopped answering.
      {"a redirect to http with a stalled body is refused at once",
       {{"/to-http-slow", {{"steps", {{{"redirect", "{http}/plain-target"}, {"body_stall", 5}}}}}}},
       "/to-http-slow",
       "gave up: broken",
       5},
      {"a redirect to another scheme is refused",
       {{"/to-ftp", {{"steps", {{{"redirect", "ftp://127.0.0.1/x"}}}}}}},
       "/to-ftp",
       "gave up: broken",
       5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_->set_routes(row.routes);
    server_->clear_log();
    const auto body = fetch(plain_fetch(server_->url(row.start)));
    EXPECT_EQ(body.has_value() ? "" : body.error(), row.expected);
    if (row.expected.empty() && body) {
      EXPECT_EQ(*body, content());
    }
    const auto requests = server_->requests();
    EXPECT_EQ(requests.size(), row.requests);
    for (const auto& request : requests) EXPECT_EQ(request.cookie, std::nullopt) << request.path;
  }
}

TEST_F(DownloadClientTest, AnswersAndFaults) {
  struct Row {
    const char* name;
    json steps;
    std::string expected;  // "" for the file's content
    std::size_t requests;
    test::ClientLimits limits = test::GENEROUS_LIMITS;
  };
  const std::vector<Row> rows = {
      {"503 twice, then the file",
       {{{"status", 503}, {"count", 2}}, {{"serve", json::object()}}},
       "",
       3},
      {"429, then the file", {{{"status", 429}}, {{"serve", json::object()}}}, "", 2},
      {"503 on every attempt", {{{"status", 503}}}, "gave up: HTTP 503", 5},
      {"404 ends at once", {{{"status", 404}}}, "refused with HTTP 404", 1},
      {"the head never comes",
       {{{"serve", {{"gate", 1000}}}}},
       "gave up: timed out",
       5,
       test::SHORT_READ_LIMIT},
      {"the body stalls",
       {{{"serve", {{"stall_after", 1000}, {"stall", 30}}}}},
       "gave up: timed out",
       5,
       test::SHORT_READ_LIMIT},
      // Every piece comes well within the read limit; the whole takes longer than it.
      {"a slow but steady body",
       {{{"serve", {{"piece", 200}, {"piece_delay", 0.15}}}}},
       "",
       1,
       test::READ_LIMIT_OF_A_SECOND},
      {"the connection drops in the body",
       {{{"serve", {{"cut_after", 1000}}}}},
       "gave up: broken",
       5},
      {"a dropped body, then the file",
       {{{"serve", {{"cut_after", 1000}}}}, {{"serve", json::object()}}},
       "",
       2},
      {"a Content-Length that is no number",
       {{{"raw", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nxyz"}}},
       "gave up: not connected",
       5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_->set_routes({{"/answer", {{"file", file()}, {"steps", row.steps}}}});
    server_->clear_log();
    const auto body = fetch(plain_fetch(server_->url("/answer")), row.limits);
    EXPECT_EQ(body.has_value() ? "" : body.error(), row.expected);
    if (row.expected.empty() && body) {
      EXPECT_EQ(*body, content());
    }
    EXPECT_EQ(server_->requests().size(), row.requests);
  }
}

// The read limit is the longest wait for a byte once the request is out; making the
// connection, its TLS handshake included, is the connect limit's. A server slow to shake hands
// (three times the read limit here) is answered in one attempt.
TEST_F(DownloadClientTest, ASlowHandshakeIsNotAStalledRead) {
  server_->set_routes({{"handshake_delay", 0.3}, {"/answer", {{"file", file()}}}});
  server_->clear_log();
  const auto body = fetch(plain_fetch(server_->url("/answer")), test::SHORT_READ_LIMIT);
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(*body, content());
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(DownloadClientTest, ConnectionFailures) {
  const test::LoopbackPort refusing(test::LoopbackPort::Kind::refusing);
  const test::LoopbackPort silent(test::LoopbackPort::Kind::silent);
  test::TempDir other_folder;
  test::HttpsFileServer untrusted(other_folder.path(), folder_->path(), "other-server");
  untrusted.set_routes({{"/file", {{"file", file()}}}});
  struct Row {
    const char* name;
    std::string url;
    std::string expected;
    test::ClientLimits limits = test::GENEROUS_LIMITS;
  };
  const std::vector<Row> rows = {
      {"nothing listens", refusing.url(), "gave up: not connected"},
      // The TCP connection is made but TLS never answers: the connection attempt runs into
      // its limit, which counts as a time-out.
      {"the handshake never ends", silent.url(), "gave up: timed out", test::SHORT_CONNECT_LIMIT},
      {"a certificate from an authority not in the list", untrusted.url("/file"),
       "gave up: not connected"},
      {"no such host", "https://nonexistent.invalid/file", "gave up: not connected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto body = fetch(plain_fetch(row.url), row.limits);
    EXPECT_EQ(body.has_value() ? "" : body.error(), row.expected);
  }
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(DownloadClientTest, InMemoryCapAndRequestLimit) {
  server_->set_routes(
      {{"/capped", {{"file", file()}}},
       {"/slow",
        {{"file", file()}, {"steps", {{{"serve", {{"piece", 500}, {"piece_delay", 0.15}}}}}}}}});
  struct Row {
    const char* name;
    std::string path;
    std::size_t cap;
    std::chrono::milliseconds request_limit;
    std::string expected;
    std::size_t requests;
  };
  const std::size_t size = content().size();
  const std::vector<Row> rows = {
      {"a body of exactly the cap", "/capped", size, 0ms, "", 1},
      {"one byte over the cap ends at once", "/capped", size - 1, 0ms, "too large", 1},
      {"the whole request takes too long", "/slow", size, 100ms, "gave up: timed out", 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_->clear_log();
    auto rules = plain_fetch(server_->url(row.path), row.cap);
    rules.request_limit = row.request_limit;
    const auto body = fetch(rules);
    EXPECT_EQ(body.has_value() ? "" : body.error(), row.expected);
    EXPECT_EQ(server_->requests().size(), row.requests);
  }
}

}  // namespace
}  // namespace velmoran::game
