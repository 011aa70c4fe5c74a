#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>

#include "auth/site_session.h"
#include "dispatch_fixture.h"
#include "main/window_actions.h"
#include "updates/update_actions.h"
#include "temp_dir.h"

namespace velmoran::main::test {
namespace {

using Dispatcher = DispatchFixture;

std::string error_of(const Result<nlohmann::json>& answer) {
  return answer ? std::string("(success) ") + answer->dump() : answer.error();
}

TEST_F(Dispatcher, RoutesExactlyTheTwentyActions) {
  const std::vector<std::string_view> expected = {
      "login",       "current",     "logout",      "remembered",  "forget",
      "website",     "minimize",    "close",       "drag",        "layout",
      "gameStatus",  "installGame", "launchGame",  "getSettings", "saveSettings",
      "serverStatus", "appVersion", "openInstance", "checkUpdates", "installUpdate"};
  const auto names = action_names();
  ASSERT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
  for (const auto name : names) {
    const auto answer = call(name);
    EXPECT_NE(error_of(answer), UNKNOWN_ACTION_MESSAGE) << name;
    EXPECT_NE(error_of(answer), UNTRUSTED_CALLER_MESSAGE) << name;
  }
}

TEST_F(Dispatcher, NamesThatOnlyResembleAnActionAreUnknown) {
  for (const std::string_view name :
       {"", "AppVersion", "appversion", "APPVERSION", " appVersion", "appVersion ", "gamestatus",
        "launcher_command", "app", "appVersion\n", "installUpdates"}) {
    EXPECT_EQ(error_of(call(name)), UNKNOWN_ACTION_MESSAGE) << "'" << name << "'";
  }
  EXPECT_EQ(error_of(call(std::string_view("minimize\0", 9))), UNKNOWN_ACTION_MESSAGE);
  EXPECT_TRUE(window_.calls().empty());
}

TEST_F(Dispatcher, RefusesEveryCallerButThePageInMainBeforeLookingAtTheName) {
  const std::vector<CommandCaller> strangers = {
      {"Main", true}, {"", true}, {"main ", true}, {"settings", true}, {"main", false}};
  for (const auto& caller : strangers) {
    for (const std::string_view action : {"appVersion", "minimize", "noSuchAction", ""}) {
      EXPECT_EQ(error_of(call(action, "null", caller)), UNTRUSTED_CALLER_MESSAGE)
          << caller.window_label << "/" << caller.from_page_top_frame << "/" << action;
    }
  }
  EXPECT_TRUE(window_.calls().empty());
  EXPECT_TRUE(opener_.opened.empty());
}

// The launch and self-update routes reach their own bodies: a signed-out player may not play, an
// updater without an endpoint cannot be set up, and nothing can be installed before a check.
TEST_F(Dispatcher, LaunchAndUpdateRoutesReachTheirBodies) {
  EXPECT_EQ(error_of(call("launchGame")), "Для запуска войди в аккаунт Velmoran.");
  EXPECT_EQ(error_of(call("checkUpdates")), updates::SETUP_FAILED);
  EXPECT_EQ(error_of(call("installUpdate")), updates::NOTHING_PENDING);
  EXPECT_TRUE(window_.calls().empty());
}

struct InputCase {
  std::string_view action;
  std::string_view input;
  std::string_view expected;  // the error, or "(success) " and the answer's JSON
  std::vector<std::string> window_calls;
  std::vector<std::string> opened;
};

TEST_F(Dispatcher, ReadsEachActionsInputAndAnswersItsOwnMessage) {
  const std::string base = site_.base_url();
  const std::vector<InputCase> cases = {
      {"appVersion", "null", "(success) \"0.4.12\"", {}, {}},
      {"appVersion", "{\"x\":1}", "(success) \"0.4.12\"", {}, {}},
      {"layout", "null", "Неизвестный режим окна.", {}, {}},
      {"layout", "\"Auth\"", "Неизвестный режим окна.", {}, {}},
      {"layout", "1", "Неизвестный режим окна.", {}, {}},
      {"layout", "\"catalog \"", "Неизвестный режим окна.", {}, {}},
      {"layout", "[\"auth\"]", "Неизвестный режим окна.", {}, {}},
      {"layout", "\"auth\"", "(success) null",
       {"monitor", "minimum 420x600", "size 420x600", "center"}, {}},
      {"layout", "\"catalog\"", "(success) null",
       {"monitor", "minimum 820x620", "size 900x620", "center"}, {}},
      {"website", "null", "Неизвестная страница.", {}, {}},
      {"website", "\"help\"", "Неизвестная страница.", {}, {}},
      {"website", "\"Profile\"", "Неизвестная страница.", {}, {}},
      {"website", "{\"page\":\"profile\"}", "Неизвестная страница.", {}, {}},
      {"website", "\"profile\"", "(success) null", {}, {base + "/player"}},
      {"website", "\"register\"", "(success) null", {}, {base + "/register"}},
      {"website", "\"forgot\"", "(success) null", {}, {base + "/forgot-password"}},
      {"saveSettings", "null", "Неверные настройки.", {}, {}},
      {"saveSettings", "\"4\"", "Неверные настройки.", {}, {}},
      {"minimize", "\"ignored\"", "(success) null", {"minimize"}, {}},
      {"close", "null", "(success) null", {"close"}, {}},
      {"drag", "null", "(success) null", {"drag"}, {}},
      {"openInstance", "null", "(success) null", {},
       {(settings_folder() / "instances/minigame").string()}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.action) + " " + std::string(row.input));
    RecordingWindow fresh_window;
    RecordingOpener fresh_opener;
    const auto input = json::parse(row.input);
    ASSERT_TRUE(input);
    const auto answer = launcher_command(*state_, {MAIN_WINDOW_LABEL, true},
                                         CommandPorts{fresh_window, fresh_opener}, row.action,
                                         *input);
    EXPECT_EQ(error_of(answer), row.expected);
    EXPECT_EQ(fresh_window.calls(), row.window_calls);
    EXPECT_EQ(fresh_opener.opened, row.opened);
  }
}

struct RefusalCase {
  std::string_view action;
  std::string_view input;
  std::set<std::string> refusing;
  bool monitor_unknown = false;
  std::string_view expected;
  std::vector<std::string> window_calls;  // how far the window got
};

TEST_F(Dispatcher, AnswersTheWindowsRefusalAndStopsThere) {
  const std::vector<RefusalCase> cases = {
      {"minimize", "null", {"minimize"}, false, "Не удалось свернуть окно.", {"minimize"}},
      {"close", "null", {"close"}, false, "Не удалось закрыть окно.", {"close"}},
      {"drag", "null", {"drag"}, false, "Не удалось переместить окно.", {"drag"}},
      {"layout", "\"auth\"", {}, true, "Не удалось определить экран.", {"monitor"}},
      {"layout", "\"auth\"", {"minimum"}, false, "Не удалось изменить окно.",
       {"monitor", "minimum 420x600"}},
      {"layout", "\"catalog\"", {"size"}, false, "Не удалось изменить окно.",
       {"monitor", "minimum 820x620", "size 900x620"}},
      {"layout", "\"auth\"", {"center"}, false, "Не удалось расположить окно.",
       {"monitor", "minimum 420x600", "size 420x600", "center"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.action) + " " + row.expected.data());
    RecordingWindow window;
    window.refusing = row.refusing;
    if (row.monitor_unknown) window.monitor = shell::MonitorQuery{false, std::nullopt};
    RecordingOpener opener;
    const auto input = json::parse(row.input);
    const auto answer = launcher_command(*state_, {MAIN_WINDOW_LABEL, true},
                                         CommandPorts{window, opener}, row.action, *input);
    EXPECT_EQ(error_of(answer), row.expected);
    EXPECT_EQ(window.calls(), row.window_calls);
  }
}

TEST_F(Dispatcher, LayoutOnNoMonitorKeepsTheLayoutsOwnSize) {
  window_.monitor = shell::MonitorQuery{true, std::nullopt};
  EXPECT_EQ(error_of(call("layout", "\"catalog\"")), "(success) null");
  EXPECT_EQ(window_.calls(),
            (std::vector<std::string>{"monitor", "minimum 820x620", "size 900x620", "center"}));
}

TEST_F(Dispatcher, OpenerRefusalsAnswerTheirMessages) {
  opener_.refuse = true;
  EXPECT_EQ(error_of(call("website", "\"profile\"")), "Не удалось открыть браузер по умолчанию.");
  EXPECT_EQ(error_of(call("openInstance")), "Не удалось открыть папку сборки.");
}

TEST_F(Dispatcher, SavesSettingsAndAnswersTheViewWithSortedKeys) {
  const auto saved = call("saveSettings",
                          R"({"ramGb": 2, "afterLaunch": "keep",
                              "mods": {"minimap": false, "fps": true, "effects": true}})");
  ASSERT_TRUE(saved) << saved.error();
  const std::string instance = (settings_folder() / "instances/minigame").string();
  const std::string expected_view =
      R"({"instancePath":")" + instance +
      R"(","maxRamGb":6,"minRamGb":2,"settings":{"afterLaunch":"keep","mods":{"effects":true,"fps":true,"minimap":false},"ramGb":2},"totalRamGb":8})";
  EXPECT_EQ(saved->dump(), expected_view);
  const auto read_back = call("getSettings");
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->dump(), expected_view);

  const auto file_before = velmoran::test::read_file(settings_folder() / "settings.json");
  const auto refused = call("saveSettings",
                            R"({"ramGb": 999, "afterLaunch": "keep",
                                "mods": {"minimap": false, "fps": true, "effects": true}})");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error(), "Неверные настройки.");
  EXPECT_EQ(velmoran::test::read_file(settings_folder() / "settings.json"), file_before);
  EXPECT_EQ(call("getSettings")->dump(), expected_view);
}

struct StatusCase {
  std::string name;
  nlohmann::json route;
  std::string expected;  // error text or "(success) " + JSON
};

TEST_F(Dispatcher, ServerStatusAnswersTheSitesJsonRewrittenOrItsMessage) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  const std::vector<StatusCase> cases = {
      {"default site", nlohmann::json(nullptr),
       R"((success) {"online":true,"players":{"max":100,"online":7}})"},
      {"a bare number", {{"body", " 42\n"}}, "(success) 42"},
      {"sorted, last of a repeated key",
       {{"body", R"({"b":1,"a":{"d":2,"c":[1,{"z":0,"y":1}]},"b":3})"}},
       R"((success) {"a":{"c":[1,{"y":1,"z":0}],"d":2},"b":3})"},
      {"an HTML page", {{"body", "<!doctype html><p>down</p>"}}, "Неверный ответ сервера статуса."},
      {"two values", {{"body", "7 8"}}, "Неверный ответ сервера статуса."},
      {"empty", {{"body", ""}}, "Неверный ответ сервера статуса."},
      {"nested too deep", {{"body", deep}}, "Неверный ответ сервера статуса."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.route.is_null()) {
      site_.set_script(nlohmann::json::object());
    } else {
      site_.set_script({{"routes", {{"/api/status.php", row.route}}}});
    }
    EXPECT_EQ(error_of(call("serverStatus")), row.expected);
  }
  site_.set_script({{"routes", {{"/api/status.php", {{"status", 500}, {"body", "{}"}}}}}});
  const auto failed = call("serverStatus");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error(), "Неверный ответ сервера статуса.");
  EXPECT_FALSE(failed.error().empty());
}

TEST_F(Dispatcher, ServerStatusDuringASiteConversationWaitsForItsEnd) {
  std::atomic<bool> started = false;
  std::future<Result<nlohmann::json>> status;
  {
    const auto conversation = state_->session.hold();
    status = std::async(std::launch::async, [&] {
      started = true;
      return call("serverStatus");
    });
    while (!started) std::this_thread::yield();
    // Still inside the conversation: this request must reach the site before the poll's.
    ASSERT_TRUE(auth::site_request(conversation.session(), "/login"));
  }
  ASSERT_TRUE(status.get());
  std::vector<std::string> targets;
  for (const auto& request : site_.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/login", "/api/status.php"}));
}

TEST_F(Dispatcher, GameStatusAnswersAtOnceDuringAnInstall) {
  // What an install holds while it downloads: the operation lock; and a settings save may hold
  // the context mutex at the same moment.
  auto operation = state_->game.operation_lock->try_lock();
  ASSERT_TRUE(operation);
  std::unique_lock settings_held(state_->context_mutex);
  state_->game.status->set(game::GamePhase::installing, "Загрузка");
  uint64_t reported = 0;
  state_->game.status->begin_files("1.2.3", 1000);
  state_->game.status->advance_progress(reported, 250);
  const auto answer = std::async(std::launch::async, [&] { return call("gameStatus"); }).get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(),
            R"({"completed":250,"message":"Загрузка","phase":"installing","total":1000,"version":"1.2.3"})");
  // A second install meanwhile is refused by the operation lock, not queued behind it.
  settings_held.unlock();
  const auto second = call("installGame");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Клиент уже занят.");
}

struct AfterLaunchCase {
  std::string_view choice;
  bool window_refuses;
  std::vector<std::string> window_calls;
};

TEST(AfterLaunch, AppliesThePlayersChoiceAndAlwaysAnswersTheStatus) {
  const std::vector<AfterLaunchCase> cases = {
      {"minimize", false, {"minimize"}}, {"close", false, {"close"}}, {"keep", false, {}},
      {"Minimize", false, {}},           {"", false, {}},             {"minimize", true, {"minimize"}},
      {"close", true, {"close"}},
  };
  game::GameStatus running;
  running.phase = game::GamePhase::running;
  running.message = "Minecraft запущен.";
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.choice) + (row.window_refuses ? " (refused)" : ""));
    RecordingWindow window;
    if (row.window_refuses) window.refusing = {"minimize", "close"};
    const auto answer = apply_after_launch(window, row.choice, running);
    EXPECT_EQ(answer, game::game_status_to_value(running));
    EXPECT_EQ(window.calls(), row.window_calls);
  }
}

}  // namespace
}  // namespace velmoran::main::test
