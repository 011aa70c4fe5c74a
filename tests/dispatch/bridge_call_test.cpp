/*
 * Exercises the page-call bridge and the two command lanes behind it. Calls wait on a bounded set
 * of threads, split into a quick lane and a blocking lane: a blocked site call does not delay
 * status polls, and an action that throws ends only its own call. The bridge matches the command
 * name exactly and reads the arguments as an object with a string action. A PageReply answers
 * once, falling back to rejection with its fallback text when it goes unanswered. RecordingSink
 * captures one answer through a std::promise. CollectingSink feeds many answers into Answers,
 * which lets a test block until a given count has arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>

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
  // Keeps a reference, so the promise must outlive the sink. A second set_value on the promise
  // would throw.
  explicit RecordingSink(std::promise<Delivered>& delivered) : delivered_(delivered) {}
  void send(bool success, std::string text) override {
    delivered_.set_value({success, std::move(text)});
  }

 private:
  std::promise<Delivered>& delivered_;
};

// Every answer of many calls, for a test that waits until they have all come.
class Answers {
 public:
  // Notifies after the lock is released, so a woken waiter does not block on it again.
  void add(Delivered delivered) {
    {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(delivered));
    }
    arrived_.notify_all();
  }
  // Waits without a time limit for at least count answers, then returns a copy of all of them.
  std::vector<Delivered> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return got_.size() >= count; });
    return got_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Delivered> got_;
};

class CollectingSink final : public shell::ReplySink {
 public:
  explicit CollectingSink(Answers& answers) : answers_(answers) {}
  void send(bool success, std::string text) override { answers_.add({success, std::move(text)}); }

 private:
  Answers& answers_;
};

// Each reply built here adds its single answer to answers.
shell::PageReply reply_into(Answers& answers) {
  return shell::PageReply(std::make_unique<CollectingSink>(answers), "dropped");
}

// Builds {"action":"..."} by plain concatenation, so action must not contain a quote or a
// backslash.
shell::PageCall page_call(std::string_view action) {
  return {"main", true, std::string(COMMAND_NAME), R"({"action":")" + std::string(action) + "\"}"};
}

// One entry per thread of this process in Linux's /proc/self/task.
std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Only a limit for a broken bridge to fail by, never a pace the test relies on.
constexpr auto FAILURE_LIMIT = std::chrono::seconds(60);

using Bridge = DispatchFixture;

// Holding the context mutex makes every call wait, so all 1,000 are queued at once. The thread
// count may still grow by at most the two lanes' sizes, and no answer arrives while the mutex is
// held. Once it is released, the 500 getSettings calls answer settings JSON. The 500 installs are
// refused as busy, because the operation lock is still held.
TEST_F(Bridge, ManyCallsAtOnceShareABoundedSetOfThreads) {
  const std::size_t before = thread_count();
  CommandBridge bridge(*state_, window_, opener_, CommandLanes::start().value());
  Answers answers;
  constexpr std::size_t CALLS = 1000;
  // Both lanes' calls wait on the context mutex; the installs then meet a held operation lock.
  const auto operation = state_->game.operation_lock->try_lock();
  ASSERT_TRUE(operation);
  {
    const std::lock_guard settings_held(state_->context_mutex);
    for (std::size_t i = 0; i < CALLS; ++i) {
      bridge.handle_invoke(page_call(i % 2 == 0 ? "getSettings" : "installGame"),
                           reply_into(answers));
    }
    EXPECT_LE(thread_count(),
              before + CommandLanes::QUICK_THREADS + CommandLanes::BLOCKING_THREADS);
    EXPECT_EQ(answers.count(), 0u);
  }
  std::size_t settings = 0;
  std::size_t busy = 0;
  for (const auto& got : answers.wait_for(CALLS)) {
    if (got.success && got.text.starts_with(R"({"instancePath")")) ++settings;
    if (!got.success && got.text == "Клиент уже занят.") ++busy;
  }
  EXPECT_EQ(settings, CALLS / 2);
  EXPECT_EQ(busy, CALLS / 2);
}

// Twice as many sign-in checks as the blocking lane has threads fill that lane and leave more
// queued behind a site conversation that never ends. The status and version calls must still
// answer, so they run on the quick lane. The queued checks all answer once the hold ends.
TEST_F(Bridge, StatusPollsAnswerWhileLongCallsWaitForTheSite) {
  CommandBridge bridge(*state_, window_, opener_, CommandLanes::start().value());
  Answers waiting;
  constexpr std::size_t SIGN_IN_CHECKS = 2 * CommandLanes::BLOCKING_THREADS;
  {
    // A site conversation that does not end: every blocking thread waits for it, more queue.
    const auto conversation = state_->session.hold();
    for (std::size_t i = 0; i < SIGN_IN_CHECKS; ++i) {
      bridge.handle_invoke(page_call("current"), reply_into(waiting));
    }
    for (const auto action : {"gameStatus", "appVersion", "gameStatus"}) {
      SCOPED_TRACE(action);
      std::promise<Delivered> delivered;
      auto outcome = delivered.get_future();
      bridge.handle_invoke(page_call(action),
                           shell::PageReply(std::make_unique<RecordingSink>(delivered), "dropped"));
      ASSERT_EQ(outcome.wait_for(FAILURE_LIMIT), std::future_status::ready);
      EXPECT_TRUE(outcome.get().success);
    }
    EXPECT_EQ(waiting.count(), 0u);
  }
  EXPECT_EQ(waiting.wait_for(SIGN_IN_CHECKS).size(), SIGN_IN_CHECKS);
}

TEST(CommandLanes, AnActionThatThrowsEndsOnlyItsOwnCall) {
  auto lanes = CommandLanes::start().value();
  for (const auto lane : {CommandLane::quick, CommandLane::blocking}) {
    Answers answers;
    // More faults than the lane has threads: each thread lives on after its fault.
    const std::size_t faults = CommandLanes::BLOCKING_THREADS + 1;
    for (std::size_t i = 0; i < faults; ++i) {
      lanes.run(lane, reply_into(answers),
                [](shell::PageReply&) { throw std::runtime_error("broken invariant"); });
    }
    // An answer given before the fault stands.
    lanes.run(lane, reply_into(answers), [](shell::PageReply& reply) {
      reply.resolve_json("1");
      throw std::logic_error("after the answer");
    });
    lanes.run(lane, reply_into(answers), [](shell::PageReply& reply) { reply.resolve_json("2"); });
    // The lane's threads answer in any order.
    std::size_t dropped = 0;
    std::multiset<std::string> last;
    for (const auto& got : answers.wait_for(faults + 2)) {
      if (got.success) last.insert(got.text);
      if (!got.success && got.text == DROPPED_REPLY_MESSAGE) ++dropped;
    }
    EXPECT_EQ(dropped, faults);
    EXPECT_EQ(last, (std::multiset<std::string>{"1", "2"}));
  }
}

struct BridgeCase {
  std::string command;
  std::string arguments;
  bool success;
  std::string text;
};

// The name must match exactly: case, a trailing space, an empty name or a NUL with a tail all
// count as unknown. The arguments must be an object whose action is a string. A missing input is
// passed on as null, so the action itself decides.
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
      // The whole name counts, also what follows a NUL.
      {std::string("launcher_command\0tail", 21), R"({"action":"appVersion"})", false,
       std::string(UNKNOWN_COMMAND_MESSAGE)},
  };
  CommandBridge bridge(*state_, window_, opener_, CommandLanes::start().value());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.command + " " + row.arguments);
    std::promise<Delivered> delivered;
    auto outcome = delivered.get_future();
    bridge.handle_invoke(shell::PageCall{"main", true, row.command, row.arguments},
                         shell::PageReply(std::make_unique<RecordingSink>(delivered), "dropped"));
    // Waits without a limit; each row's call answers before the next row starts.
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
    // The copy shares the same single answer. Both going out of scope unanswered deliver the
    // fallback once; a second delivery would make set_value throw.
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
    // The first answer wins, and the later resolve delivers nothing.
    reply.resolve_json("1");  // a second answer is dropped (the promise would throw)
  }
  EXPECT_EQ(first.get().text, "первый");
}

}  // namespace
}  // namespace velmoran::main::test
