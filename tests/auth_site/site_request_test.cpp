// The website session against the stand-in site on loopback: redirects, limits, cookies and
// the messages the player sees.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <future>
#include <thread>

#include "auth/site_session.h"
#include "auth/site_session_lock.h"
#include "site_fixture.h"

namespace velmoran::auth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::StandInSite;

// These messages are compared byte for byte with what site_request answers. CONNECT_FAILED names
// the loopback host, and the tables below also expect it for a refused connection, an unknown
// certificate authority, a dropped connection and a head that never comes.
constexpr std::string_view CONNECT_FAILED = "Не удалось подключиться к 127.0.0.1.";
constexpr std::string_view INVALID_ADDRESS = "Недопустимый адрес сайта.";
constexpr std::string_view BAD_REDIRECT = "Сайт вернул неверное перенаправление.";
constexpr std::string_view UNSAFE_REDIRECT = "Небезопасное перенаправление сайта.";
constexpr std::string_view TOO_LARGE = "Сайт вернул слишком большой ответ.";
constexpr std::string_view INTERRUPTED = "Соединение с сайтом прервано.";
constexpr std::string_view TOO_MANY_REDIRECTS = "Слишком много перенаправлений сайта.";

// What a call answers: the body text, or the message.
struct Outcome {
  // When ok is true, text is the expected body; otherwise it is the expected error message.
  bool ok;
  std::string text;
};
Outcome body(std::string text) { return {true, std::move(text)}; }
Outcome message(std::string_view text) { return {false, std::string(text)}; }

// Checks one site_request result against the wanted outcome, with row naming the table row in
// failure output. An ASSERT here returns only from this helper, so the caller's loop still runs
// the later rows.
void expect_outcome(const Result<std::string>& got, const Outcome& want, const std::string& row) {
  if (want.ok) {
    ASSERT_TRUE(got.has_value()) << row << ": " << got.error();
    // Cap-sized bodies are compared by size and then by a plain boolean, so a failure does not
    // print megabytes of text.
    if (want.text.size() > 1000) {
      EXPECT_EQ(got->size(), want.text.size()) << row;
      EXPECT_TRUE(*got == want.text) << row;
    } else {
      EXPECT_EQ(*got, want.text) << row;
    }
  } else {
    // The streamed message is evaluated only when the assertion fails, that is when got holds a
    // body, so dereferencing got there is valid.
    ASSERT_FALSE(got.has_value()) << row << ": answered a body of " << got->size() << " bytes";
    EXPECT_EQ(got.error(), want.text) << row;
  }
}

// A StandInSite route script that answers with the given status and a single Location header,
// given as a list of name/value pairs.
json redirect(int status, std::string location) {
  return {{"status", status}, {"headers", json::array({json::array({"Location", location})})}};
}

// A route that sets only the body and leaves every other part of the answer to StandInSite's
// defaults.
json page(std::string text) { return {{"body", std::move(text)}}; }

std::string replace_port(std::string text, int port) {
  const std::string mark = "{port}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

// The cookies a request carried, in no particular order.
std::set<std::string> cookies_sent(const test::SiteRequest& request) {
  // Splits the Cookie header on "; ", so "first=1; second=2" gives {"first=1", "second=2"}. A
  // request without the header gives the empty set and so compares equal to an empty Cookies{}.
  std::set<std::string> cookies;
  const std::string* header = request.header("Cookie");
  if (header == nullptr) return cookies;
  std::string_view rest = *header;
  while (!rest.empty()) {
    const auto end = rest.find("; ");
    cookies.emplace(rest.substr(0, end));
    // With no separator left, the last piece has just been taken, and emptying rest ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  return cookies;
}

// One StandInSite serves the whole suite. SetUp empties its script and its request log, so each
// test, and each table row that calls SetUp again, starts with no routes and no recorded requests.
class SiteRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = new StandInSite(); }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  void SetUp() override {
    site_->set_script(json::object());
    site_->clear_requests();
  }

  // Each call makes a new session with no cookies; limit is the per-request time limit passed
  // through SiteSettings.
  static std::unique_ptr<SiteSession> session(std::chrono::milliseconds limit = SITE_TIMEOUT) {
    return fresh_session(*site_, limit);
  }

  // Replaces the whole script, so routes set earlier are gone.
  static void routes(const json& routes) { site_->set_script({{"routes", routes}}); }

  static StandInSite* site_;
};

StandInSite* SiteRequest::site_ = nullptr;

// Each row runs on a fresh session and also checks how many requests the site recorded. That count
// shows how many redirects were followed, that a refused location was never fetched (1), or that
// an address off the site never reached the network (0).
TEST_F(SiteRequest, GetAnswersAndMessages) {
  // MAX_SITE_RESPONSE bytes is the largest body that still comes back whole.
  const std::string cap(MAX_SITE_RESPONSE, 'a');
  struct Row {
    std::string name;
    json routes;
    std::string path;
    Outcome want;
    std::size_t requests;
    std::chrono::milliseconds limit = SITE_TIMEOUT;
  };
  // A chain starting at /redirect-chain/5 takes six requests down to /redirect-chain/0, whether
  // the sixth answer is the page or a further redirect. Five redirects are therefore followed and
  // a sixth is refused. Overriding /redirect-chain/0 changes only that last answer.
  const Row rows[] = {
      {"plain page", {{"/page", page("Привет, мир")}}, "/page", body("Привет, мир"), 1},
      {"relative path resolves against the root", {{"/page", page("root")}}, "page",
       body("root"), 1},
      {"five redirects then a page", json::object(), "/redirect-chain/5", body("end of chain"), 6},
      {"six redirects", json::object(), "/redirect-chain/6", message(TOO_MANY_REDIRECTS), 6},
      {"sixth answer leaves the site",
       {{"/redirect-chain/0", redirect(302, "https://localhost:{port}/")}},
       "/redirect-chain/5", message(UNSAFE_REDIRECT), 6},
      {"sixth answer has no location", {{"/redirect-chain/0", {{"status", 302}}}},
       "/redirect-chain/5", message(BAD_REDIRECT), 6},
      {"location climbs from the redirected address",
       {{"/a/b/c", redirect(302, "../d")}, {"/a/d", page("climbed")}, {"/d", page("root")}},
       "/a/b/c", body("climbed"), 2},
      {"absolute same-origin location",
       {{"/from", redirect(307, "https://127.0.0.1:{port}/to?x=1")}, {"/to?x=1", page("there")}},
       "/from", body("there"), 2},
      {"tab inside a location is allowed",
       {{"/from", redirect(301, "/t\tab")}, {"/tab", page("tab")}}, "/from", body("tab"), 2},
      {"https to http on the same host", {{"/from", redirect(302, "http://127.0.0.1:{port}/")}},
       "/from", message(UNSAFE_REDIRECT), 1},
      {"another host", {{"/from", redirect(302, "https://localhost:{port}/")}}, "/from",
       message(UNSAFE_REDIRECT), 1},
      {"another port", {{"/from", redirect(302, "https://127.0.0.1:1/")}}, "/from",
       message(UNSAFE_REDIRECT), 1},
      {"304 without location", {{"/from", {{"status", 304}}}}, "/from", message(BAD_REDIRECT), 1},
      {"control byte in location", {{"/from", redirect(302, "/a\u0001b")}}, "/from",
       message(BAD_REDIRECT), 1},
      {"byte above ASCII in location", {{"/from", redirect(302, "/caf\u00e9")}}, "/from",
       message(BAD_REDIRECT), 1},
      {"location that does not parse", {{"/from", redirect(302, "https://")}}, "/from",
       message(BAD_REDIRECT), 1},
      {"404", {{"/gone", {{"status", 404}, {"body", "нет"}}}}, "/gone",
       message("Сайт временно недоступен (404)."), 1},
      {"500", {{"/broken", {{"status", 500}}}}, "/broken",
       message("Сайт временно недоступен (500)."), 1},
      {"declared length of exactly the cap",
       {{"/big", {{"body_repeat", {"a", MAX_SITE_RESPONSE}}}}}, "/big", body(cap), 1},
      // The body would come only after the limit: refusing at the head is the only way to
      // answer this message.
      {"declared length one over the cap",
       {{"/big", {{"content_length", "4194305"}, {"body", "x"}, {"body_delay", 30}}}}, "/big",
       message(TOO_LARGE), 1, 3s},
      {"declared length with a plus sign",
       {{"/big", {{"content_length", "+4194305"}, {"body", "x"}, {"body_delay", 30}}}}, "/big",
       message(TOO_LARGE), 1, 3s},
      {"small length with a plus sign", {{"/p", {{"content_length", "+5"}, {"body", "hello"}}}},
       "/p", body("hello"), 1},
      {"length beyond 64 bits is ignored",
       {{"/p", {{"content_length", "18446744073709551616"}, {"body", "hello"}, {"close", true}}}},
       "/p", body("hello"), 1},
      // A length that does not read as a number is ignored: the body is what arrives.
      {"length with letters after digits",
       {{"/p", {{"content_length", "3abc"}, {"body", "hello"}}}}, "/p", body("hello"), 1},
      {"length with letters", {{"/p", {{"content_length", "abc"}, {"body", "hello"}}}}, "/p",
       body("hello"), 1},
      {"negative length", {{"/p", {{"content_length", "-1"}, {"body", "hello"}}}}, "/p",
       body("hello"), 1},
      {"empty length", {{"/p", {{"content_length", ""}, {"body", "hello"}}}}, "/p",
       body("hello"), 1},
      // Of two lengths the first counts, for the cap and for where the body ends.
      {"a small length, then a large one",
       {{"/p", {{"headers", json::array({json::array({"Content-Length", "5"})})},
                {"content_length", "4194305"}, {"body", "hello"}}}},
       "/p", body("hello"), 1},
      {"a large length, then a small one",
       {{"/p", {{"headers", json::array({json::array({"Content-Length", "4194305"})})},
                {"content_length", "5"}, {"body", "hello"}, {"body_delay", 30}}}},
       "/p", message(TOO_LARGE), 1, 3s},
      {"a body longer than its length ends at the length",
       {{"/p", {{"content_length", "3"}, {"body", "hello"}}}}, "/p", body("hel"), 1},
      {"undeclared body of the cap",
       {{"/big", {{"content_length", nullptr}, {"body_repeat", {"a", MAX_SITE_RESPONSE}}}}},
       "/big", body(cap), 1},
      {"undeclared body one over the cap",
       {{"/big", {{"content_length", nullptr}, {"body_repeat", {"a", MAX_SITE_RESPONSE + 1}}}}},
       "/big", message(TOO_LARGE), 1},
      {"body cut off",
       {{"/cut", {{"content_length", "100"}, {"body_repeat", {"x", 100}}, {"cut_after", 10}}}},
       "/cut", message(INTERRUPTED), 1},
      {"connection closed without an answer", {{"/drop", {{"drop", true}}}}, "/drop",
       message(CONNECT_FAILED), 1},
      // Waiting for this redirect's body would run into the limit.
      {"slow redirect body is not waited for",
       {{"/slow", {{"status", 302},
                   {"headers", json::array({json::array({"Location", "/page"})})},
                   {"body_repeat", {"x", 100}},
                   {"body_delay", 30}}},
        {"/page", page("arrived")}},
       "/slow", body("arrived"), 2, 3s},
      {"invalid UTF-8 becomes replacement characters", {{"/bytes", {{"body_hex", "41ff42e282"}}}},
       "/bytes", body("A\xEF\xBF\xBD" "B\xEF\xBF\xBD"), 1},
      {"encoded body is taken as sent",
       {{"/gz", {{"headers", json::array({json::array({"Content-Encoding", "gzip"})})},
                 {"body", "not gzip at all"}}}},
       "/gz", body("not gzip at all"), 1},
      {"absolute path on another host", json::object(), "https://example.org/",
       message(INVALID_ADDRESS), 0},
      {"absolute path with http", json::object(), "http://127.0.0.1:{port}/",
       message(INVALID_ADDRESS), 0},
      {"scheme-relative path to another host", json::object(), "//localhost:{port}/",
       message(INVALID_ADDRESS), 0},
      {"path that does not parse", json::object(), "https://[::1", message(INVALID_ADDRESS), 0},
      {"absolute path on the site", {{"/page", page("same")}}, "https://127.0.0.1:{port}/page",
       body("same"), 1},
  };
  // The whole table runs inside one test, so SetUp is called by hand to clear the previous row's
  // routes and requests.
  for (const auto& row : rows) {
    SetUp();
    routes(row.routes);
    // A session of its own per row keeps cookies from crossing rows. row.limit is raised to 3s
    // only where the site delays a body.
    const auto got = site_request(*session(row.limit), replace_port(row.path, site_->port()));
    expect_outcome(got, row.want, row.name);
    // The count includes every followed redirect.
    EXPECT_EQ(site_->requests().size(), row.requests) << row.name;
  }
}

// A site that stalls is given up at the request's limit. Each stall waits out its limit, so the
// two run side by side, each on a session and a path of its own.
TEST_F(SiteRequest, StallsEndAtTheLimit) {
  struct Row {
    std::string name;
    std::string path;
    json route;
    Outcome want;
  };
  const Row rows[] = {
      {"no head within the limit", "/stall-head", {{"head_delay", 30}, {"body", "late"}},
       message(CONNECT_FAILED)},
      {"body stalls past the limit", "/stall-body", {{"body_delay", 30}, {"body", "late"}},
       message(INTERRUPTED)},
  };
  // Both routes go into one script because the rows run at the same time, and a second routes()
  // call would drop the first row's route.
  json all_routes = json::object();
  for (const auto& row : rows) all_routes[row.path] = row.route;
  routes(all_routes);
  // Only the stall may end a request: the limit leaves wide room for the connection and the
  // head on a loaded machine, and the site holds the answer far longer.
  constexpr auto limit = 2s;
  // launch::async puts each request on its own thread, so the two waits of about 2s overlap
  // instead of adding up.
  std::vector<std::future<Result<std::string>>> answers;
  for (const auto& row : rows) {
    answers.push_back(std::async(std::launch::async, [path = row.path, limit] {
      return site_request(*session(limit), path);
    }));
  }
  // get() blocks until that row's request has ended. Exactly one recorded request per path shows
  // that a stall ends the request without a retry.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    expect_outcome(answers[i].get(), rows[i].want, rows[i].name);
    std::size_t seen = 0;
    for (const auto& request : site_->requests()) seen += request.target == rows[i].path;
    EXPECT_EQ(seen, 1u) << rows[i].name;
  }
}

// A post never follows a redirect. A same-origin redirect answers an empty body, while an off-site
// location or a missing one still gives its message, and each row makes exactly one request.
TEST_F(SiteRequest, PostAnswersAndMessages) {
  struct Row {
    std::string name;
    json route;
    Outcome want;
  };
  const Row rows[] = {
      {"page", page("готово"), body("готово")},
      {"same-origin redirect is not followed", redirect(302, "/"), body("")},
      {"303 to an absolute same-origin address", redirect(303, "https://127.0.0.1:{port}/x"),
       body("")},
      {"redirect leaving the site", redirect(302, "https://localhost:{port}/"),
       message(UNSAFE_REDIRECT)},
      {"redirect without location", {{"status", 302}}, message(BAD_REDIRECT)},
      {"refused", {{"status", 403}}, message("Сайт временно недоступен (403).")},
  };
  for (const auto& row : rows) {
    SetUp();
    // The route key carries the method, so only a POST to /form is answered by this script.
    routes({{"POST /form", row.route}});
    const auto got = site_request(*session(), "/form", SiteForm{{"a", "1"}});
    expect_outcome(got, row.want, row.name);
    EXPECT_EQ(site_->requests().size(), 1u) << row.name << ": a form is posted once";
  }
}

TEST_F(SiteRequest, PostCarriesTheSiteAsOriginAndSignInPageAsReferer) {
  routes({{"POST /api/launcher.php", page("{}")}});
  const auto got = site_request(*session(), "/api/launcher.php",
                                SiteForm{{"csrf_token", "t 1"}, {"public_key", "ab+/="}});
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  // Form encoding turns a space into '+' and percent-encodes '+', '/' and '=': "t 1" becomes "t+1"
  // and "ab+/=" becomes "ab%2B%2F%3D", with fields kept in the given order.
  EXPECT_EQ(post.body, "csrf_token=t+1&public_key=ab%2B%2F%3D");
  ASSERT_NE(post.header("Origin"), nullptr);
  EXPECT_EQ(*post.header("Origin"), site_->base_url());
  ASSERT_NE(post.header("Referer"), nullptr);
  EXPECT_EQ(*post.header("Referer"), site_->base_url() + "/login");
  ASSERT_NE(post.header("Content-Type"), nullptr);
  EXPECT_EQ(*post.header("Content-Type"), "application/x-www-form-urlencoded");
  // The post must go out without an Expect header.
  EXPECT_EQ(post.header("Expect"), nullptr);
}

// Both a GET and a POST carry the launcher's User-Agent and no Accept-Encoding, and a fresh
// session sends no Cookie. Only the GET is checked for the absence of Origin, Referer and
// Content-Type, since a post carries them.
TEST_F(SiteRequest, EveryRequestNamesTheOldClientAndAsksForNoEncoding) {
  routes({{"/page", page("x")}});
  auto s = session();
  ASSERT_TRUE(site_request(*s, "/page").has_value());
  // Even an empty form makes a POST, so the loop covers both kinds of request.
  ASSERT_TRUE(site_request(*s, "/page", SiteForm{}).has_value());
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    ASSERT_NE(request.header("User-Agent"), nullptr);
    EXPECT_EQ(*request.header("User-Agent"), "Velmoran-Launcher/0.2.0");
    EXPECT_EQ(request.header("Accept-Encoding"), nullptr);
    EXPECT_EQ(request.header("Cookie"), nullptr);
  }
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Origin"), nullptr);
  EXPECT_EQ(requests[0].header("Referer"), nullptr);
  EXPECT_EQ(requests[0].header("Content-Type"), nullptr);
}

// Cookies set by intermediate redirect answers, and by the redirect answering a post, are kept by
// the session that received them. A second session made at the same time sends none of them.
TEST_F(SiteRequest, CookiesOfRedirectAnswersAreKeptForThisSessionOnly) {
  auto set_cookie = [](std::string location, std::string cookie) {
    return json{{"status", 302},
                {"headers", json::array({json::array({"Location", location}),
                                         json::array({"Set-Cookie", cookie})})}};
  };
  routes({{"/one", set_cookie("/two", "first=1; Path=/")},
          {"/two", set_cookie("/page", "second=2; Path=/; Secure; HttpOnly")},
          {"/page", page("x")},
          {"POST /form", set_cookie("/", "posted=3; Path=/")}});
  auto kept = session();
  auto other = session();
  ASSERT_TRUE(site_request(*kept, "/one").has_value());
  ASSERT_EQ(site_request(*kept, "/form", SiteForm{{"a", "b"}}), std::string());
  ASSERT_TRUE(site_request(*kept, "/page").has_value());
  ASSERT_TRUE(site_request(*other, "/page").has_value());
  const auto requests = site_->requests();
  // The six requests are: /one, /two and /page from the first call; the post, whose redirect to /
  // is not followed; the second /page; and the other session's /page.
  ASSERT_EQ(requests.size(), 6u);
  using Cookies = std::set<std::string>;
  EXPECT_EQ(cookies_sent(requests[0]), Cookies{});
  // second=2 is marked Secure and is still sent, since the site is reached over https.
  EXPECT_EQ(cookies_sent(requests[2]), (Cookies{"first=1", "second=2"}));
  EXPECT_EQ(cookies_sent(requests[4]), (Cookies{"first=1", "second=2", "posted=3"}));
  EXPECT_EQ(cookies_sent(requests[5]), Cookies{});
}

// A refused connection and a certificate from an unknown authority both end in the same
// CONNECT_FAILED message.
TEST_F(SiteRequest, NoAnswerNamesTheSiteHost) {
  // A bound socket that never listens refuses every connection, and its port stays ours.
  const int refuser = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(refuser, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and getsockname then reads which one was chosen.
  ASSERT_EQ(bind(refuser, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(refuser, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refused_base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // The sessions below are given the shared site's trusted roots, which this second site's
  // certificate is not signed under.
  StandInSite untrusted(/*untrusted_certificate=*/true);
  struct Row {
    std::string name;
    std::string base;
  };
  const Row rows[] = {
      {"connection refused", refused_base},
      {"certificate of an unknown authority", untrusted.base_url()},
  };
  for (const auto& row : rows) {
    // Creating the session succeeds for both rows; the failure shows only when the request is
    // made.
    auto made = create_site_session(SiteSettings{row.base, site_->trusted_roots_pem(), 5s});
    ASSERT_TRUE(made.has_value()) << made.error();
    const auto got = site_request(**made, "/");
    expect_outcome(got, message(CONNECT_FAILED), row.name);
  }
  // The untrusted site recorded no request, so the exchange ended before any HTTP request reached
  // it.
  EXPECT_TRUE(untrusted.requests().empty());
  // The socket stays bound until the rows are done, so no other listener can take its port
  // meanwhile.
  close(refuser);
}

// sign_in_with_form makes three requests: GET /login, POST /login, then GET /. The front page
// showing the user's name and a logout link is the sign that the sign-in took.
TEST_F(SiteRequest, SignsInThroughTheSiteForm) {
  const std::string front = sign_in_with_form(*session());
  EXPECT_NE(front.find(R"(<span class="user-nav-name">Steve_01</span>)"), std::string::npos);
  EXPECT_NE(front.find(R"(href="/logout.php")"), std::string::npos);
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/login");
}

// A replacement must wait while a hold is live. The cookie set through the old session is gone
// once the new session is in place.
TEST_F(SiteRequest, ReplacingTheSessionWaitsForTheConversationAndDropsItsCookies) {
  routes({{"/set", {{"headers", json::array({json::array({"Set-Cookie", "k=v; Path=/"})})}}},
          {"/page", page("x")}});
  SiteSessionLock lock(session());
  // This hold is a temporary, so it is released at the end of this statement.
  ASSERT_TRUE(site_request(lock.hold().session(), "/set").has_value());

  std::atomic<bool> conversation_over = false;
  std::atomic<bool> replaced_too_early = false;
  // The promise makes sure the logout thread has started before the conversation's request. The
  // thread may still reach replace at any later point.
  std::promise<void> logout_started;
  std::thread logout;
  {
    auto hold = lock.hold();
    logout = std::thread([&] {
      logout_started.set_value();
      lock.replace(session());
      // This is read after replace returns; if the flag is still false there, the replacement got
      // past a live hold.
      replaced_too_early = !conversation_over.load();
    });
    // However late the replacement reaches the lock, it must not get past the conversation.
    logout_started.get_future().wait();
    ASSERT_TRUE(site_request(hold.session(), "/page").has_value());
    // The flag is set before the hold's destructor runs at the end of the block.
    conversation_over = true;
  }
  logout.join();
  EXPECT_FALSE(replaced_too_early);
  ASSERT_TRUE(site_request(lock.hold().session(), "/page").has_value());

  // The three requests are /set, /page through the held session carrying k=v, and /page through
  // the replacement carrying no cookie.
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_NE(requests[1].header("Cookie"), nullptr);
  EXPECT_EQ(*requests[1].header("Cookie"), "k=v");
  EXPECT_EQ(requests[2].header("Cookie"), nullptr);
}

// decode_site_text keeps valid UTF-8, NUL bytes included, and turns each invalid piece into
// U+FFFD. An overlong, surrogate or out-of-range start gives one replacement per byte, while a
// valid start cut short gives one replacement for the whole prefix. For example, E2 82 followed by
// a euro sign gives R then the euro sign.
TEST(SiteText, InvalidSequencesBecomeOneReplacementEach) {
  // U+FFFD encoded as UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  struct Row {
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"Привет", "Привет"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", R},
      {"\x80", R},
      {"a\x80\x80" "b", "a" + R + R + "b"},
      {"\xC0\xAF", R + R},                        // overlong form
      {"\xE0\x80\xAF", R + R + R},                // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},                // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},        // beyond U+10FFFF
      {"\xF5\x80", R + R},
      {"\xE2\x82", R},                            // cut off at the end
      {"\xE2\x82" "A", R + "A"},
      {"\xF0\x9F\x98" "x", R + "x"},
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},  // a broken start, then a euro sign
  };
  for (const auto& row : rows) {
    // PrintToString escapes the input bytes, so a failing row is readable in the output.
    EXPECT_EQ(decode_site_text(row.bytes), row.text) << testing::PrintToString(row.bytes);
  }
}

}  // namespace
}  // namespace velmoran::auth
