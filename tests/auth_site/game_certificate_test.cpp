// The account half of a launch against the stand-in site: the signed-in checks, the launcher
// API's token and certificate, the key that is certified, and the gap between the two holds of
// the session lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>

#include "auth/game_certificate.h"
#include "common/base64.h"
#include "site_fixture.h"

namespace velmoran::auth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::StandInSite;

// A route script that gives only a body, for the rows that change what the launcher API answers.
json answer(std::string body) { return {{"body", std::move(body)}}; }

// A 302 whose Location header is in the [[name, value]] list form that route scripts take, so the
// session's redirect handling decides what follows.
json redirect_to(std::string location) {
  return {{"status", 302}, {"headers", json::array({json::array({"Location", location})})}};
}

// The requests the site saw, as "METHOD target".
std::vector<std::string> request_lines(const StandInSite& site) {
  std::vector<std::string> lines;
  for (const auto& request : site.requests()) {
    lines.push_back(request.method + " " + request.target);
  }
  return lines;
}

// The form value `name` of a posted body, decoded.
std::string form_value(const std::string& body, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex("(^|&)" + name + "=([^&]*)"))) return "<none>";
  std::string value;
  const std::string raw = match[2];
  // Undoes form encoding: '+' becomes a space and "%XX" becomes that byte, so "ab%3D" gives "ab=".
  // A '%' with fewer than two characters after it is kept as it is.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      value += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size()) {
      value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      value += raw[i];
    }
  }
  return value;
}

class GameCertificate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = new StandInSite(); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  // A session signed in through the site's own form, with the script in place and the log
  // emptied afterwards.
  static std::unique_ptr<SiteSessionLock> signed_in(const json& script) {
    // The script goes in before the session is made, so the sign-in already sees scripted users,
    // such as one with an empty name. The log is cleared afterwards, so expected request lists
    // start at the launch.
    site_->set_script(script);
    auto session = fresh_session(*site_);
    sign_in_with_form(*session);
    site_->clear_requests();
    return std::make_unique<SiteSessionLock>(std::move(session));
  }

  // These are not default values, so each row can check that the callback's preferences reach the
  // result unchanged.
  static Preferences some_preferences() {
    Preferences preferences;
    preferences.ram_gb = 6;
    preferences.after_launch = "keep";
    return preferences;
  }

  static StandInSite* site_;
};

StandInSite* GameCertificate::site_ = nullptr;

// The requests of a complete launch after sign-in: two front-page checks, one under each hold of
// the session lock, then the token GET and the certificate POST.
constexpr std::string_view TOKEN_AND_TICKET[] = {"GET /", "GET /", "GET /api/launcher.php",
                                                 "POST /api/launcher.php"};

TEST_F(GameCertificate, ExchangeOutcomes) {
  const json users_without_name = {{"steve", {{"password", "creeper"}, {"name", ""}}}};
  struct Row {
    std::string name;
    json routes;                 // script routes once signed in
    json gap;                    // script changes made between the two holds
    std::string want;            // the certificate, or the message when `ok` is false
    bool ok;
    std::vector<std::string> requests;  // after the sign-in
    // Null keeps the site's default users, whose player is Steve_01.
    json users = nullptr;
    std::string player = "Steve_01";
  };
  // Gap scripts are merged over the row's script with json::update. Top-level keys are replaced
  // whole, so RENAME swaps "users" but keeps the row's "routes".
  const json NO_CHANGE = json::object();
  const json SIGN_OUT = {{"sign_everyone_out", true}};
  const json RENAME = {{"users", {{"steve", {{"password", "creeper"}, {"name", "Alex_02"}}}}}};
  // token_only is the first three requests: the exchange stopped before posting a key.
  const std::vector<std::string> full(std::begin(TOKEN_AND_TICKET), std::end(TOKEN_AND_TICKET));
  const std::vector<std::string> token_only(full.begin(), full.begin() + 3);
  const Row rows[] = {
      {"the site's own certificate", json::object(), NO_CHANGE, "", true, full},
      {"no name on the page gives the default name", json::object(), NO_CHANGE, "", true, full,
       users_without_name, "Игрок Velmoran"},
      {"the name is the one of the first check", json::object(), RENAME, "", true, full},
      {"API redirects to the sign-in page", {{"GET /api/launcher.php", redirect_to("/login")}},
       NO_CHANGE, "Сайт не поддерживает вход из лаунчера.", false,
       {"GET /", "GET /", "GET /api/launcher.php", "GET /login", "GET /"}},
      {"token is a number", {{"GET /api/launcher.php", answer(R"({"csrf": 5})")}}, NO_CHANGE,
       "Нет токена сессии игры.", false, token_only},
      {"token answer is an array", {{"GET /api/launcher.php", answer(R"(["csrf"])")}},
       NO_CHANGE, "Нет токена сессии игры.", false, token_only},
      {"empty token is used as it is",
       {{"GET /api/launcher.php", answer(R"( {"csrf": ""} )")},
        {"POST /api/launcher.php", answer(R"({"certificate": "c-1"})")}},
       NO_CHANGE, "c-1", true, full},
      {"repeated token member: the last one counts",
       {{"GET /api/launcher.php", answer(R"({"csrf": 1, "csrf": "t"})")},
        {"POST /api/launcher.php", answer(R"({"certificate": "c-2"})")}},
       NO_CHANGE, "c-2", true, full},
      {"token answer with text after it",
       {{"GET /api/launcher.php", answer(R"({"csrf": "t"} x)")}}, NO_CHANGE,
       "Сайт не поддерживает вход из лаунчера.", false, token_only},
      {"certificate null", {{"POST /api/launcher.php", answer(R"({"certificate": null})")}},
       NO_CHANGE, "Сайт не выдал билет игры.", false, full},
      {"certificate missing", {{"POST /api/launcher.php", answer(R"({"ticket": "x"})")}},
       NO_CHANGE, "Сайт не выдал билет игры.", false, full},
      {"empty certificate", {{"POST /api/launcher.php", answer(R"({"certificate": ""})")}},
       NO_CHANGE, "", true, full},
      {"certificate answer is not JSON", {{"POST /api/launcher.php", answer("<html>")}},
       NO_CHANGE, "Ошибка билета игры.", false, full},
      {"certificate post redirected", {{"POST /api/launcher.php", redirect_to("/")}}, NO_CHANGE,
       "Ошибка билета игры.", false, full},
      {"certificate refused", {{"POST /api/launcher.php", {{"status", 400}}}}, NO_CHANGE,
       "Сайт временно недоступен (400).", false, full},
      {"token request fails", {{"GET /api/launcher.php", {{"status", 500}}}}, NO_CHANGE,
       "Сайт временно недоступен (500).", false, token_only},
      // Signed out meanwhile: the API's answer is read before the second signed-in check.
      {"signed out, API answers the sign-in page", json::object(), SIGN_OUT,
       "Сайт не поддерживает вход из лаунчера.", false,
       {"GET /", "GET /", "GET /api/launcher.php", "GET /login"}},
      {"signed out, API still answers a token",
       {{"GET /api/launcher.php", answer(R"({"csrf": "t"})")}}, SIGN_OUT,
       "Войдите в аккаунт заново.", false, token_only},
      {"signed out, API answers a numeric token",
       {{"GET /api/launcher.php", answer(R"({"csrf": 5})")}}, SIGN_OUT,
       "Войдите в аккаунт заново.", false, token_only},
  };
  // Each row has its own signed-in session. Its routes are added only after the sign-in, so they
  // shape the launch and not the sign-in form.
  for (const auto& row : rows) {
    json script = json::object();
    if (!row.users.is_null()) script["users"] = row.users;
    auto session = signed_in(script);
    script["routes"] = row.routes;
    site_->set_script(script);
    // The callback runs between the two holds. Changing the script there acts as the site changing
    // state while the lock is released, as with the sign-out and rename rows.
    const auto got = obtain_game_ticket(*session, [&] {
      if (!row.gap.empty()) {
        json changed = script;
        changed.update(row.gap);
        site_->set_script(changed);
      }
      return some_preferences();
    });
    EXPECT_EQ(request_lines(*site_), row.requests) << row.name;
    if (!row.ok) {
      ASSERT_FALSE(got.has_value()) << row.name;
      EXPECT_EQ(got.error(), row.want) << row.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << row.name << ": " << got.error();
    const GameTicket& ticket = got->ticket;
    // In the rename row the player is still Steve_01, because the name comes from the first
    // signed-in check.
    EXPECT_EQ(ticket.player_name, row.player) << row.name;
    // On success the last request is the certificate POST, and the key it carried must be the
    // ticket's key.
    const std::string posted_key = form_value(site_->requests().back().body, "public_key");
    EXPECT_EQ(posted_key, ticket.key.public_key_text()) << row.name;
    if (row.routes.contains("POST /api/launcher.php")) {
      EXPECT_EQ(ticket.certificate, row.want) << row.name;
    } else {
      EXPECT_EQ(ticket.certificate, "velmoran-certificate:steve:" + posted_key) << row.name;
    }
    EXPECT_EQ(got->preferences.ram_gb, 6u) << row.name;
    EXPECT_EQ(got->preferences.after_launch, "keep") << row.name;
  }
}

TEST_F(GameCertificate, PostsTheTokenAndTheKeyThatGoesToTheGame) {
  auto session = signed_in(json::object());
  const auto got = obtain_game_ticket(*session, some_preferences);
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string& body = requests[3].body;
  EXPECT_TRUE(body.starts_with("csrf_token=")) << body;
  EXPECT_NE(body.find("&public_key="), std::string::npos) << body;

  const std::string public_key = form_value(body, "public_key");
  // 32 bytes are ten 3-byte groups plus two bytes, so 11 groups of four characters: 44 characters
  // with one '=' of padding.
  ASSERT_EQ(public_key.size(), 44u);
  EXPECT_EQ(public_key.back(), '=');
  const auto raw_public = base64_decode(public_key);
  ASSERT_TRUE(raw_public.has_value());
  ASSERT_EQ(raw_public->size(), 32u);

  const std::string private_text = got->ticket.key.private_key_text();
  // Likewise 83 bytes are 27 groups plus two bytes, giving 28 groups: 112 characters ending in one
  // '='.
  ASSERT_EQ(private_text.size(), 112u);
  EXPECT_EQ(private_text.back(), '=');
  const auto document = base64_decode(private_text);
  ASSERT_TRUE(document.has_value());
  ASSERT_EQ(document->size(), 83u);
  // Bytes 51 to 82 are the document's last 32 bytes. They must equal the posted public key, so the
  // certified key is the one whose private half goes to the game.
  EXPECT_EQ(document->substr(51), *raw_public);
}

// With nobody signed in, only the first front-page check is made. The preferences callback never
// runs, so no key is generated and the launcher API is never requested.
TEST_F(GameCertificate, SignedOutMakesNoKeyAndNeverCallsTheApi) {
  site_->set_script(json::object());
  SiteSessionLock session(fresh_session(*site_));
  site_->clear_requests();
  bool preferences_copied = false;
  const auto got = obtain_game_ticket(session, [&] {
    preferences_copied = true;
    return some_preferences();
  });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Для запуска войди в аккаунт Velmoran.");
  // The callback not running shows the failure came from the first check, before the gap between
  // holds.
  EXPECT_FALSE(preferences_copied);
  EXPECT_EQ(request_lines(*site_), std::vector<std::string>{"GET /"});
  // The lock was given back with the failure.
  EXPECT_TRUE(site_request(session.hold().session(), "/api/status.php").has_value());
}

// The status request comes from another thread while the callback runs. It can only complete if
// the first hold has been released by then.
TEST_F(GameCertificate, OtherConversationsRunBetweenTheTwoHolds) {
  auto session = signed_in(json::object());
  const auto got = obtain_game_ticket(*session, [&] {
    // Another command's conversation, on another thread, as a status poll would run.
    auto poll = std::async(std::launch::async, [&] {
      return site_request(session->hold().session(), "/api/status.php");
    });
    // A bounded wait makes a lock still held show up as a failed expectation rather than as a
    // silent stall of the whole case.
    EXPECT_EQ(poll.wait_for(10s), std::future_status::ready) << "the session lock is held";
    EXPECT_TRUE(poll.get().has_value());
    return some_preferences();
  });
  ASSERT_TRUE(got.has_value()) << got.error();
  // The status request sits between the two front-page checks, which places the callback after the
  // first hold and before the second.
  EXPECT_EQ(request_lines(*site_),
            (std::vector<std::string>{"GET /", "GET /api/status.php", "GET /",
                                      "GET /api/launcher.php", "POST /api/launcher.php"}));
}

}  // namespace
}  // namespace velmoran::auth
