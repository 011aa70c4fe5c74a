// Fetching the manifest and its signature from a real HTTPS server on loopback (with an
// authority made by the test): caps, retries, refused statuses and addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/site_addresses.h"
#include "game/manifest_fetch.h"
#include "https_file_server.h"
#include "game/game_context.h"
#include "common/identity.h"
#include "net/download_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Expected error text for a body over the cap. It is compared verbatim against fetched.error(), so
// any change to that wording in the fetch code must be made here too.
const std::string TOO_LARGE = "Слишком большой манифест сборки.";

// Bytes are computed from each index, so the same size always yields the same body and a fetched
// body can be compared byte for byte with what was served.
std::string bytes_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 997) % 256);
  return bytes;
}

// Expected final message once every attempt has failed: `name` is the file name the fetch reports
// and `wording` is the reason from the last attempt. The rows that use it also expect five
// requests on the server.
std::string gave_up(const std::string& name, const std::string& wording) {
  return "Не удалось загрузить " + name + " после 5 попыток: " + wording +
         ". Проверь интернет и повтори.";
}

// Fixture that shares one HTTPS server, one temp folder and two game contexts across all tests of
// the suite. Each test points the server at its own body through route().
class ManifestFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(net::init_network());
    shared_ = std::make_unique<Shared>();
  }
  static void TearDownTestSuite() { shared_.reset(); }

  struct Shared {
    // The test authority is written under folder/pki and the server reads its certificates from
    // there. folder is declared before server, so it already exists when this initialiser runs.
    Shared() : server(test::make_test_pki(folder.path() / "pki"), folder.path() / "pki") {
      net::DownloadSettings settings;
      settings.user_agent = std::string(DOWNLOAD_USER_AGENT);
      // The test CA's certificate is passed as trusted_roots_pem, so the client accepts the
      // loopback server's certificate.
      settings.trusted_roots_pem = test::read_file(folder / "pki/ca.pem");
      // Four 1 ms pauses keep the retry rows fast. The rows expect at most five requests: one
      // first attempt plus one after each pause.
      settings.retry_pauses = {1ms, 1ms, 1ms, 1ms};
      // Limits no loaded machine reaches, so that every answer counts as one request...
      settings.connect_timeout = 30s;
      settings.read_timeout = 30s;
      game = create_game_context(folder.path() / "settings", settings).value();
      // ...and a short one for the rows where the limit itself is tested: there the server
      // never answers, so the limit runs out whatever the load (five times, once per attempt).
      settings.read_timeout = 100ms;
      // Same settings folder and same settings except the read limit. settings is changed only
      // after the first context is made, so that context keeps the 30 s value.
      short_limit_game = create_game_context(folder.path() / "settings", settings).value();
    }
    test::TempDir folder;
    test::HttpsFileServer server;
    GameContext game;
    GameContext short_limit_game;
  };

  static test::HttpsFileServer& server() { return shared_->server; }
  static const GameContext& game() { return shared_->game; }
  static const GameContext& short_limit_game() { return shared_->short_limit_game; }
  static std::string manifest_url() { return build_manifest_url(server().url("")); }
  static std::string signature_url() { return build_signature_url(server().url("")); }
  static std::string manifest_path() { return std::string(BUILD_MANIFEST_PATH); }
  static std::string signature_path() { return manifest_path() + ".sig"; }

  // A file of the server's, served at `path` through the given steps.
  static void route(const std::string& path, const std::string& bytes, json steps) {
    // The body file is named by its size: rows of different size get different files, and a row of
    // the same size overwrites the earlier file before it is routed.
    const auto file = shared_->folder / ("body" + std::to_string(bytes.size()));
    test::write_file(file, bytes);
    // Installs a single route for `path` and then clears the log, so requests_for counts only the
    // current row's requests.
    server().set_routes({{path, {{"file", file.string()}, {"steps", std::move(steps)}}}});
    server().clear_log();
  }

 private:
  static inline std::unique_ptr<Shared> shared_;
};

TEST_F(ManifestFetch, CapsCountTheBytesRead) {
  struct Row {
    const char* what;
    bool signature;
    std::size_t body_size;
    bool accepted;
  };
  // Each cap is tried at exactly its value and at one byte over; for example, a body of
  // MAX_MANIFEST_BYTES + 1 must come back as TOO_LARGE. The empty signature shows that zero bytes
  // are still a valid body.
  const Row rows[] = {
      {"manifest of exactly the cap", false, MAX_MANIFEST_BYTES, true},
      {"manifest one byte over the cap", false, MAX_MANIFEST_BYTES + 1, false},
      {"signature of exactly the cap", true, MAX_SIGNATURE_BYTES, true},
      {"signature one byte over the cap", true, MAX_SIGNATURE_BYTES + 1, false},
      {"empty signature", true, 0, true},
  };
  for (const auto& row : rows) {
    const auto body = bytes_of(row.body_size);
    const auto path = row.signature ? signature_path() : manifest_path();
    route(path, body, json::array({{{"serve", json::object()}}}));
    const auto fetched =
        fetch_build_bytes(game(), row.signature ? signature_url() : manifest_url(),
                          row.signature ? MAX_SIGNATURE_BYTES : MAX_MANIFEST_BYTES);
    if (row.accepted) {
      ASSERT_TRUE(fetched) << row.what << ": " << fetched.error();
      EXPECT_TRUE(*fetched == body) << row.what;
    } else {
      EXPECT_EQ(fetched ? std::string("accepted") : fetched.error(), TOO_LARGE) << row.what;
    }
    // Too large is final: never a second attempt.
    EXPECT_EQ(server().requests_for(path).size(), 1u) << row.what;
  }
}

TEST_F(ManifestFetch, StatusesAndNetworkFailures) {
  const std::string body = "{\"schema\": 1}\n";
  const json serve = {{"serve", json::object()}};
  // This step answers `count` requests in a row with HTTP `code` before the next step takes over.
  // For example, status(503, 4) followed by serve gives four 503s and then a 200 on the fifth
  // request.
  const auto status = [](int code, int count = 1) {
    return json{{"status", code}, {"count", count}};
  };
  // A serve step with cut_after, which the rows expect to surface as a broken connection that is
  // retried.
  const json cut = {{"serve", {{"cut_after", 5}}}};
  const json no_answer = {{"serve", {{"gate", 1000}}}};

  struct Row {
    const char* what;
    bool signature;
    json steps;
    std::optional<std::string> failure;  // none: the body arrives
    std::size_t requests;
    bool short_limit = false;
  };
  // `requests` counts every logged request for the path, retries included. A refused status stops
  // at the request that got it, while a retried one continues until a 200 or five requests.
  const Row rows[] = {
      {"200", false, json::array({serve}), std::nullopt, 1},
      {"429, then 200", false, json::array({status(429), serve}), std::nullopt, 2},
      {"503 four times, then 200", false, json::array({status(503, 4), serve}), std::nullopt, 5},
      // The whole 5xx range is retried, from its first status to its last, and nothing above.
      {"500, then 200", false, json::array({status(500), serve}), std::nullopt, 2},
      {"599, then 200", false, json::array({status(599), serve}), std::nullopt, 2},
      {"600", false, json::array({status(600), serve}), "Файлы сборки недоступны (HTTP 600).", 1},
      {"cut off once, then whole", false, json::array({cut, serve}), std::nullopt, 2},
      {"404", false, json::array({status(404)}), "Файлы сборки недоступны (HTTP 404).", 1},
      {"403 after a 503", false, json::array({status(503), status(403)}),
       "Файлы сборки недоступны (HTTP 403).", 2},
      {"304", false, json::array({status(304)}), "Файлы сборки недоступны (HTTP 304).", 1},
      {"404 whose body never comes", false, json::array({{{"status", 404}, {"body_stall", 120}}}),
       "Файлы сборки недоступны (HTTP 404).", 1},
      {"503 five times", false, json::array({status(503, 5)}),
       gave_up("manifest.json", "сервер ответил HTTP 503"), 5},
      {"signature: 500 five times", true, json::array({status(500, 5)}),
       gave_up("manifest.json.sig", "сервер ответил HTTP 500"), 5},
      {"503, then cut off: the last wording counts", false,
       json::array({status(503, 4), cut}), gave_up("manifest.json", "соединение оборвалось"), 5},
      {"cut off five times", false, json::array({cut}),
       gave_up("manifest.json", "соединение оборвалось"), 5},
      {"no answer within the read limit", false, json::array({no_answer}),
       gave_up("manifest.json", "сервер перестал отвечать"), 5, true},
  };
  for (const auto& row : rows) {
    const auto path = row.signature ? signature_path() : manifest_path();
    route(path, body, row.steps);
    const auto fetched =
        fetch_build_bytes(row.short_limit ? short_limit_game() : game(),
                          row.signature ? signature_url() : manifest_url(), MAX_SIGNATURE_BYTES);
    if (row.failure) {
      EXPECT_EQ(fetched ? std::string("accepted") : fetched.error(), *row.failure) << row.what;
    } else {
      EXPECT_EQ(fetched.value_or("failed: " + fetched.error()), body) << row.what;
    }
    const auto requests = server().requests_for(path);
    EXPECT_EQ(requests.size(), row.requests) << row.what;
    // Every attempt asks for the whole document again.
    for (const auto& request : requests) {
      // Each retry must be a fresh GET without a range, even after a cut-off body, so partial
      // bytes are never resumed.
      EXPECT_EQ(request.method, "GET") << row.what;
      EXPECT_FALSE(request.range) << row.what;
    }
  }
}

TEST_F(ManifestFetch, RefusedAddressesMakeNoRequest) {
  route(manifest_path(), "{}", json::array({{{"serve", json::object()}}}));
  const std::string host = "127.0.0.1:" + std::to_string(server().port());
  struct Row {
    std::string url;
    std::string failure;
  };
  // A plain http address, a user name, or a userinfo holding only a password all get the HTTPS
  // message. An address with no host and a string that is not a URL get the invalid-link message.
  const Row rows[] = {
      {server().url("http", manifest_path()), "Файлы сборки должны загружаться по HTTPS."},
      {"https://player@" + host + manifest_path(), "Файлы сборки должны загружаться по HTTPS."},
      {"https://:secret@" + host + manifest_path(), "Файлы сборки должны загружаться по HTTPS."},
      {"https://", "Некорректная ссылка сборки."},
      {"манифест", "Некорректная ссылка сборки."},
  };
  for (const auto& row : rows) {
    const auto fetched = fetch_build_bytes(game(), row.url, MAX_MANIFEST_BYTES);
    EXPECT_EQ(fetched ? std::string("accepted") : fetched.error(), row.failure) << row.url;
  }
  // The manifest route is live, so any request that got past the checks would appear in the log.
  // An empty log shows that every refusal came before anything was sent.
  EXPECT_TRUE(server().requests().empty());
}

// What curl would refuse as written, or send unresolved, goes out as a browser sends it.
TEST_F(ManifestFetch, AddressIsRequestedAsParsed) {
  const std::string body = "{}";
  route(manifest_path(), body, json::array({{{"serve", json::object()}}}));
  const std::string host = "127.0.0.1:" + std::to_string(server().port());
  // Surrounding white space is trimmed, "https:" without slashes still takes the host, the %2e%2e
  // segment climbs out of /x, and the backslash acts as a path separator despite the space in the
  // query. Each of these must reach the manifest path.
  const std::string rows[] = {
      " " + manifest_url() + "\n",
      "https:" + host + manifest_path(),
      "https://" + host + "/x/%2e%2e" + manifest_path(),
      "https://" + host + "\\" + manifest_path().substr(1) + "?a b",
  };
  for (const auto& row : rows) {
    const auto fetched = fetch_build_bytes(game(), row, MAX_MANIFEST_BYTES);
    EXPECT_EQ(fetched.value_or("failed: " + fetched.error()), body) << row;
  }
  // One request per row, all logged under the manifest path, shows that every address resolved to
  // the same file.
  EXPECT_EQ(server().requests_for(manifest_path()).size(), std::size(rows));
}

}  // namespace
}  // namespace velmoran::game
