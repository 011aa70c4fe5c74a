// The account actions against the stand-in site on loopback and a real Secret Service: this
// binary runs under with_keyring.sh (a private session bus with an unlocked gnome-keyring).
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/account_actions.h"
#include "auth/credential_jobs.h"
#include "auth/game_certificate.h"
#include "auth/site_session.h"
#include "auth/site_session_lock.h"
#include "common/json_reader.h"
#include "credentials/remembered_credentials.h"
#include "os/secret_store.h"
#include "site_server.h"
#include "temp_dir.h"

namespace velmoran::auth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view ENTER_CREDENTIALS = "Введите логин и пароль от сайта.";
constexpr std::string_view NOT_SAVED = "Защищённое хранилище недоступно. Пароль не сохранён.";

// Answers as text, so a failed comparison shows both sides readably.
std::string shown(const Result<json>& answer) {
  return answer ? "value " + answer->dump() : "error " + answer.error();
}
std::string value(const json& expected) { return "value " + expected.dump(); }
std::string error(std::string_view expected) { return "error " + std::string(expected); }

// A scripted answer's header list: [[name, value], ...].
json header(std::string_view name, std::string_view text) {
  return json::array({json::array({name, text})});
}

// One stand-in site for the whole suite, as the keyring is one for the whole binary: making the
// site's authority and starting its server costs more than most cases. Each case starts from the
// default script, an empty request log, nothing remembered and a session without cookies, so
// it signs in afresh.
class AccountActions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = new test::StandInSite(); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  AccountActions() {
    site_settings_.base_url = site_->base_url();
    site_settings_.trusted_roots_pem = site_->trusted_roots_pem();
    auto session = create_site_session(site_settings_);
    if (!session) throw std::runtime_error(session.error());
    session_.emplace(std::move(*session));
  }

  void SetUp() override {
    site_->set_script(json::object());
    site_->clear_requests();
    ASSERT_TRUE(remembered_.forget_credentials()) << "the keyring of the last case";
  }

  // The page's input, written as JSON text.
  std::string login(std::string_view input) {
    auto parsed = velmoran::json::parse(input);
    if (!parsed) throw std::runtime_error("test input: " + parsed.error());
    return shown(login_action(*session_, jobs_, remembered_, *parsed));
  }
  std::string login(std::string_view user, std::string_view password, bool remember) {
    return login(json{{"login", user}, {"password", password}, {"remember", remember}}.dump());
  }
  std::string current() { return shown(current_action(*session_)); }
  std::string logout() {
    return shown(logout_action(*session_, site_settings_, jobs_, remembered_));
  }

  std::optional<credentials::Credentials> stored() {
    auto loaded = remembered_.load_remembered_credentials();
    if (!loaded) throw std::runtime_error("keyring: " + loaded.error());
    return *loaded;
  }
  void store(std::string_view user, std::string_view password) {
    const auto message = remembered_.update_remembered_credentials(
        credentials::Credentials{std::string(user), std::string(password), true});
    if (message) throw std::runtime_error("keyring: " + *message);
  }

  std::vector<test::SiteRequest> posts_to_login() {
    std::vector<test::SiteRequest> posts;
    for (auto& request : site_->requests())
      if (request.method == "POST" && request.target == "/login") posts.push_back(request);
    return posts;
  }

  static test::StandInSite* site_;
  SiteSettings site_settings_;
  std::optional<SiteSessionLock> session_;
  test::TempDir settings_folder_;
  credentials::RememberedCredentials remembered_{os::secret_service_entry_opener({20s}),
                                    settings_folder_.path()};
  CredentialJobs jobs_ = CredentialJobs::start().value();
};

test::StandInSite* AccountActions::site_ = nullptr;

TEST_F(AccountActions, SignInCurrentAndSignOutRoundTrip) {
  EXPECT_EQ(current(), value(json(nullptr)));

  EXPECT_EQ(login("steve", "creeper", false), value(json({{"name", "Steve_01"}})));
  const auto posts = posts_to_login();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0].body.starts_with("csrf_token=")) << posts[0].body;
  EXPECT_TRUE(posts[0].body.ends_with("&login=steve&password=creeper")) << posts[0].body;
  EXPECT_EQ(*posts[0].header("Origin"), site_->base_url());
  EXPECT_EQ(*posts[0].header("Referer"), site_->base_url() + "/login");

  EXPECT_EQ(current(), value(json({{"name", "Steve_01"}})));

  site_->clear_requests();
  EXPECT_EQ(logout(), value(json(nullptr)));
  EXPECT_TRUE(site_->requests().empty()) << "signing out sends nothing to the site";
  EXPECT_EQ(current(), value(json(nullptr)));
}

TEST_F(AccountActions, RefusedSignInShowsTheSiteText) {
  store("steve", "remembered");
  EXPECT_EQ(login("steve", "wrong", true), error("Неверный логин или пароль."));
  // Nothing was signed in, so the remembered entry is left as it was.
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->password, "remembered");
  EXPECT_EQ(current(), value(json(nullptr)));
}

TEST_F(AccountActions, RefusalTexts) {
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += "ё";
  struct Row {
    json script;
    std::string expected;
  };
  const Row rows[] = {
      {{{"login_error", "  \n Пароль неверен. \t"}}, "Пароль неверен."},
      {{{"login_error", long_text}}, long_text.substr(0, 600)},
      // a post answered by a page without an error box
      {{{"routes", {{"POST /login", {{"body", "<p>Что-то пошло не так</p>"}}}}}},
       "Вход не подтверждён. Проверьте логин, пароль и подтверждение e-mail."},
      // a post answered by a redirect while the site still shows nobody signed in
      {{{"routes", {{"POST /login", {{"status", 302}, {"headers", header("Location", "/")}}}}}},
       "Вход не подтверждён. Проверьте логин, пароль и подтверждение e-mail."},
      // a sign-in page whose first token field has no value counts as having no token
      {{{"login_page",
         "<form><input name=csrf_token><input name=csrf_token value={csrf}></form>"}},
       "Форма сайта изменилась. Требуется обновление лаунчера."},
      {{{"login_page", "<form><input name=login></form>"}},
       "Форма сайта изменилась. Требуется обновление лаунчера."},
      // the site exchange's own messages come through unchanged
      {{{"routes", {{"GET /login", {{"status", 500}}}}}}, "Сайт временно недоступен (500)."},
      {{{"routes", {{"POST /login", {{"status", 302}, {"headers", header("Location", "https://example.org/")}}}}}},
       "Небезопасное перенаправление сайта."},
  };
  for (const Row& row : rows) {
    site_->set_script(row.script);
    EXPECT_EQ(login("steve", "wrong", false), error(row.expected)) << row.script.dump();
    EXPECT_EQ(current(), value(nullptr)) << row.script.dump();
  }
}

TEST_F(AccountActions, BadInputIsRefusedBeforeAnyRequest) {
  const std::string login_255(255, 'a');
  const std::string password_1025(1025, 'p');
  const std::string inputs[] = {
      "null",
      "42",
      "\"steve\"",
      R"({"login":"steve"})",
      R"({"password":"creeper"})",
      R"({"login":1,"password":"creeper"})",
      R"({"login":"steve","password":null})",
      R"({"login":"steve","password":"creeper","remember":"yes"})",
      R"({"login":"steve","password":"creeper","remember":null})",
      R"({"login":"steve","login":"steve","password":"creeper"})",
      R"(["steve"])",
      R"(["steve","creeper",true,1])",
      R"({"login":"   ","password":"creeper"})",
      R"({"login":"\u3000\u00a0\n","password":"creeper"})",
      R"({"login":"steve","password":""})",
      json{{"login", login_255}, {"password", "creeper"}}.dump(),
      json{{"login", "steve"}, {"password", password_1025}}.dump(),
  };
  for (const std::string& input : inputs) {
    EXPECT_EQ(login(input), error(std::string(ENTER_CREDENTIALS))) << input;
  }
  EXPECT_TRUE(site_->requests().empty());
}

TEST_F(AccountActions, LongestLoginAndPasswordPass) {
  // Cyrillic, so characters and bytes differ.
  std::string login_254;
  for (int i = 0; i < 254; ++i) login_254 += "л";
  const std::string password_1024(1024, 'p');
  site_->set_script(
      {{"users", {{login_254, {{"password", password_1024}, {"name", "Longest"}}}}}});
  EXPECT_EQ(login(login_254, password_1024, false), value(json({{"name", "Longest"}})));

  // Remembered, the same pair is 1,320 UTF-16 units of JSON: more than the store takes. The
  // sign-in stands and the failure is shown beside it.
  ASSERT_EQ(logout(), value(nullptr));
  const std::string ascii_login(254, 'l');
  site_->set_script(
      {{"users", {{ascii_login, {{"password", password_1024}, {"name", "Longest"}}}}}});
  EXPECT_EQ(login(ascii_login, password_1024, true),
            value({{"name", "Longest"}, {"rememberError", NOT_SAVED}}));
  EXPECT_EQ(current(), value(json({{"name", "Longest"}})));
  EXPECT_FALSE(stored());
}

TEST_F(AccountActions, RememberChoiceAfterSignIn) {
  // Blanks around the login are neither posted nor remembered.
  EXPECT_EQ(login(" \u3000steve\t", "creeper", true), value(json({{"name", "Steve_01"}})));
  ASSERT_EQ(posts_to_login().size(), 1u);
  EXPECT_TRUE(posts_to_login()[0].body.ends_with("&login=steve&password=creeper"));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->login, "steve");
  EXPECT_EQ(stored()->password, "creeper");

  // "remember" left out means false: the entry goes.
  ASSERT_EQ(logout(), value(nullptr));
  store("steve", "creeper");
  EXPECT_EQ(login(R"({"login":"steve","password":"creeper"})"), value(json({{"name", "Steve_01"}})));
  EXPECT_FALSE(stored());

  // The array form, in field order.
  ASSERT_EQ(logout(), value(nullptr));
  EXPECT_EQ(login(R"(["steve","creeper",true])"), value(json({{"name", "Steve_01"}})));
  EXPECT_TRUE(stored());
}

TEST_F(AccountActions, PasswordIsPostedAsTyped) {
  site_->set_script({{"users", {{"steve", {{"password", " creeper\t"}, {"name", "Steve"}}}}}});
  EXPECT_EQ(login("steve", "creeper", false), error("Неверный логин или пароль."));
  EXPECT_EQ(login("steve", " creeper\t", false), value({{"name", "Steve"}}));
}

TEST_F(AccountActions, SignedInAlreadyAnswersWithoutPosting) {
  ASSERT_EQ(login("steve", "creeper", false), value({{"name", "Steve_01"}}));
  site_->clear_requests();
  // The site sends a signed-in visitor from /login to / and shows no form there.
  EXPECT_EQ(login("steve", "whatever", false), value(json({{"name", "Steve_01"}})));
  EXPECT_TRUE(posts_to_login().empty());
}

TEST_F(AccountActions, NamesAsTheFrontPageShowsThem) {
  site_->set_script({{"users", {{"steve", {{"password", "creeper"}, {"name", ""}}}}}});
  EXPECT_EQ(login("steve", "creeper", false), value(json({{"name", "Игрок Velmoran"}})));
  EXPECT_EQ(current(), value(json({{"name", "Игрок Velmoran"}})));
}

TEST_F(AccountActions, SignOutTwiceAndWhatItForgets) {
  ASSERT_EQ(login("steve", "creeper", true), value({{"name", "Steve_01"}}));
  ASSERT_TRUE(stored());
  test::write_file(settings_folder_ / "credentials.bin", "old");
  EXPECT_EQ(logout(), value(json(nullptr)));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(std::filesystem::exists(settings_folder_ / "credentials.bin"));
  EXPECT_EQ(logout(), value(json(nullptr)));

  // A forget that fails is the answer, but the sign-out has happened.
  ASSERT_EQ(login("steve", "creeper", false), value({{"name", "Steve_01"}}));
  std::filesystem::create_directory(settings_folder_ / "credentials.bin");
  EXPECT_EQ(logout(), error("Не удалось удалить старый сохранённый пароль."));
  EXPECT_EQ(current(), value(json(nullptr)));
}

TEST_F(AccountActions, RememberedAndForget) {
  const auto remembered = [&] { return shown(remembered_action(jobs_, remembered_)); };
  const auto forget = [&] { return shown(forget_action(jobs_, remembered_)); };
  EXPECT_EQ(remembered(), value(json(nullptr)));
  store("steve", "пароль \"1\"");
  EXPECT_EQ(remembered(),
            value({{"login", "steve"}, {"password", "пароль \"1\""}, {"remember", true}}));
  EXPECT_EQ(forget(), value(json(nullptr)));
  EXPECT_EQ(remembered(), value(json(nullptr)));
  EXPECT_EQ(forget(), value(json(nullptr))) << "nothing to forget is no failure";
  std::filesystem::create_directory(settings_folder_ / "credentials.bin");
  EXPECT_EQ(forget(), error("Не удалось удалить старый сохранённый пароль."));
}

// The whole road of a player: sign in, see the name, obtain the certificate for a launch, sign
// out; after that a launch is refused before any key is made.
TEST_F(AccountActions, SignInCertificateAndSignOutRoundTrip) {
  const auto copy_preferences = [] { return Preferences{}; };
  ASSERT_EQ(login("steve", "creeper", true), value({{"name", "Steve_01"}}));
  EXPECT_EQ(current(), value(json({{"name", "Steve_01"}})));

  auto launch = obtain_game_ticket(*session_, copy_preferences);
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->ticket.player_name, "Steve_01");
  EXPECT_EQ(launch->ticket.certificate,
            "velmoran-certificate:steve:" + launch->ticket.key.public_key_text());

  ASSERT_EQ(logout(), value(nullptr));
  EXPECT_FALSE(stored());
  EXPECT_EQ(current(), value(json(nullptr)));
  site_->clear_requests();
  auto refused = obtain_game_ticket(*session_, copy_preferences);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Для запуска войди в аккаунт Velmoran.");
  for (const auto& request : site_->requests()) {
    EXPECT_NE(request.target, "/api/launcher.php") << "the launcher API is not asked when signed out";
  }
}

TEST_F(AccountActions, CurrentPassesSiteFailuresOn) {
  struct Row {
    json front_page;
    std::string expected;
  };
  const Row rows[] = {
      {{{"drop", true}}, "Не удалось подключиться к 127.0.0.1."},
      {{{"status", 404}}, "Сайт временно недоступен (404)."},
      {{{"status", 302}, {"headers", header("Location", "/redirect-chain/5")}},
       "Слишком много перенаправлений сайта."},
  };
  for (const Row& row : rows) {
    site_->set_script({{"routes", {{"GET /", row.front_page}}}});
    EXPECT_EQ(current(), error(row.expected)) << row.front_page.dump();
  }
  // Five redirects are still followed: the chain's end is no page of a signed-in visitor.
  site_->set_script(
      {{"routes", {{"GET /", {{"status", 302}, {"headers", header("Location", "/redirect-chain/4")}}}}}});
  EXPECT_EQ(current(), value(nullptr));
}

TEST_F(AccountActions, SiteEndingItsSessionSignsOut) {
  ASSERT_EQ(login("steve", "creeper", false), value({{"name", "Steve_01"}}));
  site_->set_script({{"sign_everyone_out", true}});
  EXPECT_EQ(current(), value(json(nullptr)));
}

TEST(CredentialJobs, RunOneAtATimeAndAnswerEachCaller) {
  auto jobs = CredentialJobs::start().value();
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      const int answer = jobs.run([&, i] {
        const int now = ++running;
        int seen = most_at_once.load();
        while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(5ms);
        --running;
        return i * 10;
      });
      EXPECT_EQ(answer, i * 10);
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(most_at_once.load(), 1);
}

}  // namespace
}  // namespace velmoran::auth
