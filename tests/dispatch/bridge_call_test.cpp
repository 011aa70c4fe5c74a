#include <gtest/gtest.h>

#include <future>

#include "dispatch_fixture.h"
#include "main/command_bridge.h"

namespace velmoran::main::test {
namespace {

// What the page's promise would get: the JSON of a success or the plain text of a failure.
struct Delivered {
  bool success = false;
  std::string text;
};

class RecordingSink final : public shell::ReplySink {
 public:
  explicit RecordingSink(std::promise<Delivered>& delivered) : delivered_(delivered) {}
  void send(bool success, std::string text) override {
    delivered_.set_value({success, std::move(text)});
  }

 private:
  std::promise<Delivered>& delivered_;
};

using Bridge = DispatchFixture;

struct BridgeCase {
  std::string command;
  std::string arguments;
  bool success;
  std::string text;
};

TEST_F(Bridge, ReadsTheCallAndAnswersJsonOrThePlainMessage) {
  const std::vector<BridgeCase> cases = {
      {"launcher_command", R"({"action":"appVersion"})", true, "\"0.4.12\""},
      {"launcher_command", R"({"action":"appVersion","input":null})", true, "\"0.4.12\""},
      {"launcher_command", R"({"input":"auth","action":"layout"})", true, "null"},
      // No input at all counts as null: the layout's own message, not a bridge error.
      {"launcher_command", R"({"action":"layout"})", false, "Неизвестный режим окна."},
      {"launcher_command", R"({"action":"nope"})", false, "Неизвестная команда."},
      {"launcher_command", R"({})", false, std::string(BAD_ARGUMENTS_MESSAGE)},
      {"launcher_command", R"({"action":5})", false, std::string(BAD_ARGUMENTS_MESSAGE)},
      {"launcher_command", R"({"action":null})", false, std::string(BAD_ARGUMENTS_MESSAGE)},
      {"launcher_command", R"(["appVersion"])", false, std::string(BAD_ARGUMENTS_MESSAGE)},
      {"launcher_command", "null", false, std::string(BAD_ARGUMENTS_MESSAGE)},
      {"Launcher_command", R"({"action":"appVersion"})", false,
       std::string(UNKNOWN_COMMAND_MESSAGE)},
      {"launcher_command ", R"({"action":"appVersion"})", false,
       std::string(UNKNOWN_COMMAND_MESSAGE)},
      {"", R"({"action":"appVersion"})", false, std::string(UNKNOWN_COMMAND_MESSAGE)},
  };
  CommandBridge bridge(*state_, window_, opener_);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.command + " " + row.arguments);
    std::promise<Delivered> delivered;
    auto outcome = delivered.get_future();
    bridge.handle_invoke(shell::PageCall{"main", true, row.command, row.arguments},
                         shell::PageReply(std::make_unique<RecordingSink>(delivered), "dropped"));
    const Delivered got = outcome.get();
    EXPECT_EQ(got.success, row.success);
    EXPECT_EQ(got.text, row.text);
  }
}

TEST_F(Bridge, AnUnansweredReplyRejectsWithItsFallbackOnce) {
  std::promise<Delivered> delivered;
  auto outcome = delivered.get_future();
  {
    shell::PageReply reply(std::make_unique<RecordingSink>(delivered), "Команда прервана.");
    shell::PageReply copy = reply;
  }
  const Delivered got = outcome.get();
  EXPECT_FALSE(got.success);
  EXPECT_EQ(got.text, "Команда прервана.");

  std::promise<Delivered> answered;
  auto first = answered.get_future();
  {
    shell::PageReply reply(std::make_unique<RecordingSink>(answered), "fallback");
    reply.reject("первый");
    reply.resolve_json("1");  // a second answer is dropped (the promise would throw)
  }
  EXPECT_EQ(first.get().text, "первый");
}

}  // namespace
}  // namespace velmoran::main::test
