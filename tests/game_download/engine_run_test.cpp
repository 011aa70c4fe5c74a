// Many build-file jobs in one run, as the synchronisation runs them, on one loop and on several:
// at most N at once and fed lazily, jobs waiting for their finishing step holding no place, the
// first failure halting the run, pauses that wait side by side, and the real pauses between
// attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "build_file_support.h"
#include "common/worker_pool.h"
#include "net/transfer_engine.h"

namespace velmoran::game {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string PAYLOAD = test::build_content(20'000);

class EngineRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::BuildServer();
    content_file_ = new std::string(server_->serve_file("content.bin", PAYLOAD));
    hash_ = new std::string(test::sha256_of(server_->folder(), PAYLOAD));
  }
  static void TearDownTestSuite() {
    delete hash_;
    delete content_file_;
    delete server_;
  }

  // Each test has paths of its own: a halted run may leave requests that it sent but the server
  // has not read yet, and those must not use up the next test's answers.
  static std::string file_path(int index) {
    return "/run" + std::to_string(run_) + "/f" + std::to_string(index);
  }

  // Routes for files 0 .. count-1, each answered by `steps` unless `special` says otherwise.
  static json routes(int count, const json& steps, int special = -1,
                     const json& special_steps = {}) {
    ++run_;
    json all = json::object();
    for (int i = 0; i < count; ++i) {
      all[file_path(i)] = {{"file", *content_file_},
                           {"steps", i == special ? special_steps : steps}};
    }
    return all;
  }

  static PackFile file(int index, const test::HttpsFileServer& server = server_->server()) {
    return test::pack_file("files/" + std::to_string(index) + ".bin",
                           server.url(file_path(index)), PAYLOAD.size(), *hash_);
  }

  // Runs the jobs of files 0 to count-1 through one engine, 24 at once on `loops` loops,
  // counting in `asked` how many the engine took; with a pool the jobs finish their files there.
  static Status run_files(const test::Instance& instance, int count, int& asked,
                          WorkerPool* pool = nullptr, std::size_t loops = 1) {
    net::TransferEngine engine(instance.game().download_client);
    return engine.run(
        [&]() -> std::unique_ptr<net::TransferJob> {
          if (asked == count) return nullptr;
          if (pool == nullptr) return build_file_job(instance.game(), file(asked++));
          return build_file_job(instance.game(), file(asked++), FileJobAid{{}, pool});
        },
        net::RunLimits{.in_progress = 24, .loops = loops});
  }

  static std::vector<test::LoggedRequest> requests_of_this_run() {
    const std::string prefix = "/run" + std::to_string(run_) + "/";
    std::vector<test::LoggedRequest> chosen;
    for (auto& request : server_->server().requests()) {
      if (request.path.starts_with(prefix)) chosen.push_back(std::move(request));
    }
    return chosen;
  }

  static test::BuildServer* server_;
  static std::string* content_file_;
  static std::string* hash_;
  static int run_;
};

int EngineRunTest::run_ = 0;

test::BuildServer* EngineRunTest::server_ = nullptr;
std::string* EngineRunTest::content_file_ = nullptr;
std::string* EngineRunTest::hash_ = nullptr;

TEST_F(EngineRunTest, AtMostTheLimitAtOnceAndFedLazily) {
  const int count = 60;
  for (const std::size_t loops : {1, 3}) {
    SCOPED_TRACE(std::to_string(loops) + " loops");
    // A server of its own, so that it answers nothing but this run.
    test::TempDir own_folder;
    test::HttpsFileServer server(own_folder.path(), server_->folder().path());
    // Every answer waits until 24 requests have come, so the run must have its whole limit out
    // at once, however slowly this machine sets up the connections.
    server.set_routes(routes(count, {{{"serve", {{"gate", 24}}}}}));
    test::Instance instance(server_->settings(), count * PAYLOAD.size(), 0);

    int asked = 0;
    std::vector<int> done_when_asked;
    const auto completed_files = [&] {
      return static_cast<int>(instance.completed() / PAYLOAD.size());
    };
    net::TransferEngine engine(instance.game().download_client);
    const auto ran = engine.run(
        [&]() -> std::unique_ptr<net::TransferJob> {
          done_when_asked.push_back(completed_files());
          if (asked == count) return nullptr;
          return build_file_job(instance.game(), file(asked++, server));
        },
        net::RunLimits{.in_progress = 24, .loops = loops});
    ASSERT_TRUE(ran.has_value()) << ran.error();
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(test::content_if_file(instance / ("files/" + std::to_string(i) + ".bin")),
                PAYLOAD);
    }
    EXPECT_EQ(instance.completed(), count * PAYLOAD.size());
    int most = 0;
    for (const auto& request : server.requests()) most = std::max(most, request.in_flight);
    EXPECT_EQ(most, 24);
    // The 25th job is asked for only when one of the first 24 has finished, the 49th when 25
    // have: the list is never read ahead, and never again once it has run out.
    ASSERT_EQ(done_when_asked.size(), static_cast<std::size_t>(count + 1));
    for (int i = 0; i < count; ++i) EXPECT_GE(done_when_asked[i], std::max(0, i - 23)) << i;
  }
}

// A job that hands its first attempt's end to another thread at once and ends with whatever
// that thread delivers.
class HandedOverJob final : public net::TransferJob {
 public:
  explicit HandedOverJob(std::shared_ptr<net::LaterVerdict> verdict)
      : verdict_(std::move(verdict)) {}
  Start begin_attempt(unsigned) override { return net::Verdict::later(verdict_); }
  std::optional<net::Verdict> on_head(const net::ResponseHead&) override { return std::nullopt; }
  std::optional<net::Verdict> on_body(std::span<const char>) override { return std::nullopt; }
  net::Verdict on_body_end() override { return net::Verdict::abort("no transfer was asked for"); }
  net::Verdict on_fault(net::NetworkFault) override { return on_body_end(); }
  net::Verdict on_later(net::Verdict delivered) override { return delivered; }
  std::string on_exhausted(const std::string&) override { return "exhausted"; }

 private:
  std::shared_ptr<net::LaterVerdict> verdict_;
};

// Jobs waiting for their finishing step hold no place: with two places, six such jobs wait at
// once, and the seventh is asked for only after one of them has ended.
TEST(EngineFinishing, WaitingJobsHoldNoPlaceUpToTheirOwnLimit) {
  constexpr std::size_t MOST_WAITING = 6;
  constexpr std::size_t COUNT = 20;
  for (const std::size_t loops : {1, 2}) {
    SCOPED_TRACE(std::to_string(loops) + " loops");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<net::LaterVerdict>> handed;  // by the engine, in asking order
    std::size_t delivered = 0;
    std::size_t most_waiting = 0;

    std::thread finisher([&] {
      std::unique_lock lock(mutex);
      // Nothing is delivered until the engine has all it may hold waiting.
      const bool filled = changed.wait_for(lock, std::chrono::minutes(1),
                                           [&] { return handed.size() == MOST_WAITING; });
      EXPECT_TRUE(filled) << "only " << handed.size() << " jobs were let wait";
      while (delivered < COUNT) {
        if (!changed.wait_for(lock, std::chrono::minutes(1),
                              [&] { return delivered < handed.size(); })) {
          ADD_FAILURE() << "the engine stopped asking after " << handed.size();
          return;
        }
        auto verdict = handed[delivered++];
        lock.unlock();
        verdict->deliver(net::Verdict::done());
        lock.lock();
      }
    });

    auto client = net::DownloadClient::create({});
    ASSERT_TRUE(client.has_value()) << client.error();
    net::TransferEngine engine(*client);
    const auto ran = engine.run(
        [&]() -> std::unique_ptr<net::TransferJob> {
          std::lock_guard lock(mutex);
          if (handed.size() == COUNT) return nullptr;
          most_waiting = std::max(most_waiting, handed.size() - delivered + 1);
          handed.push_back(std::make_shared<net::LaterVerdict>());
          changed.notify_all();
          return std::make_unique<HandedOverJob>(handed.back());
        },
        net::RunLimits{.in_progress = 2, .finishing = MOST_WAITING, .loops = loops});
    finisher.join();
    EXPECT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(handed.size(), COUNT);
    EXPECT_EQ(most_waiting, MOST_WAITING);
  }
}

TEST_F(EngineRunTest, TheFirstFailureHaltsTheRun) {
  const int count = 40;
  for (const std::size_t loops : {1, 3}) {
    SCOPED_TRACE(std::to_string(loops) + " loops");
    auto& server = server_->server();
    // Every file but one is held unanswered until the routes change; file 5 is refused at
    // once. A run that waited for the held files (on any loop) would see them arrive a minute
    // later, whole.
    server.set_routes(routes(count, {{{"serve", {{"gate", 1000}}}}}, 5, {{{"status", 404}}}));
    server.clear_log();
    test::Instance instance(server_->settings(), count * PAYLOAD.size(), 0);

    int asked = 0;
    const auto ran = run_files(instance, count, asked, nullptr, loops);
    EXPECT_EQ(ran.has_value() ? "" : ran.error(), "Файл files/5.bin недоступен (HTTP 404).");
    EXPECT_EQ(asked, 24);  // no job is started after the failure
    // The held files are dropped, not waited for; what the dropped jobs wrote stays in their
    // partial files, and in the counter.
    uint64_t kept = 0;
    for (int i = 0; i < count; ++i) {
      const auto base = instance / ("files/" + std::to_string(i) + ".bin");
      EXPECT_FALSE(std::filesystem::exists(base)) << i;
      if (const auto part = test::content_if_file(base.string() + ".part")) {
        EXPECT_EQ(*part, PAYLOAD.substr(0, part->size())) << i;
        kept += part->size();
      }
    }
    EXPECT_EQ(instance.completed(), kept);
  }
}

// What a halted run leaves: each file either in place and whole, or as a partial file with its
// first bytes; the counter holds exactly the bytes of both.
void expect_halted_run_kept_its_bytes(const test::Instance& instance, int count) {
  uint64_t kept = 0;
  for (int i = 0; i < count; ++i) {
    const auto base = instance / ("files/" + std::to_string(i) + ".bin");
    const auto target = test::content_if_file(base);
    const auto part = test::content_if_file(base.string() + ".part");
    if (target) {
      EXPECT_EQ(*target, PAYLOAD) << i;
      EXPECT_FALSE(part) << i;
      kept += target->size();
    } else if (part) {
      EXPECT_EQ(*part, PAYLOAD.substr(0, part->size())) << i;
      kept += part->size();
    }
  }
  EXPECT_EQ(instance.completed(), kept);
}

// Jobs lent a pool, as the synchronisation runs them: they flush and move their files there.
TEST_F(EngineRunTest, AFileThatCannotBeMovedIntoPlaceHaltsTheRunWhileOthersStream) {
  const int count = 40;
  auto& server = server_->server();
  // File 3 arrives at once but a folder stands in its place; the others are held unanswered
  // until the run has ended, so none of them can finish and free a place first.
  server.set_routes(routes(count, {{{"serve", {{"gate", 1000}}}}}, 3,
                           {{{"serve", json::object()}}}));
  test::Instance instance(server_->settings(), count * PAYLOAD.size(), 0);
  test::write_file(instance / "files/3.bin/inside", "x");

  const auto pool = WorkerPool::start(4).value();
  int asked = 0;
  const auto ran = run_files(instance, count, asked, pool.get());
  EXPECT_EQ(ran.has_value() ? "" : ran.error(),
            "Не удалось сохранить files/3.bin: Is a directory (os error 21)");
  EXPECT_LE(asked, 25);  // at most the place that file 3 left while it was being finished
  EXPECT_EQ(test::content_if_file(instance / "files/3.bin.part"), PAYLOAD);
  EXPECT_EQ(test::read_file(instance / "files/3.bin/inside"), "x");
  expect_halted_run_kept_its_bytes(instance, count);
}

// Many small files finish on the pool while file 150 is refused: the run halts with finishing
// steps still in flight, and it returns only after they are done (a sanitizer build checks that
// nothing they touch is gone by then).
TEST_F(EngineRunTest, AHaltWaitsForTheFinishingStepsInFlight) {
  const int count = 200;
  const int refused = 150;
  auto& server = server_->server();
  auto files = routes(count, {{{"serve", json::object()}}}, refused, {{{"status", 404}}});
  // The files after the refused one are held unanswered, so none of them can finish and make
  // room for more: however late the refusal is read, only the places beside it are ever filled.
  for (int i = refused + 1; i < count; ++i) {
    files[file_path(i)]["steps"] = {{{"serve", {{"gate", 1000}}}}};
  }
  server.set_routes(files);
  test::Instance instance(server_->settings(), count * PAYLOAD.size(), 0);

  int asked = 0;
  {
    const auto pool = WorkerPool::start(2).value();
    const auto ran = run_files(instance, count, asked, pool.get());
    EXPECT_EQ(ran.has_value() ? "" : ran.error(), "Файл files/150.bin недоступен (HTTP 404).");
  }
  EXPECT_LE(asked, refused + 24);
  expect_halted_run_kept_its_bytes(instance, count);
}

TEST_F(EngineRunTest, PausesWaitSideBySide) {
  const int count = 24;
  auto& server = server_->server();
  server.set_routes(routes(count, {{{"status", 503}}, {{"serve", json::object()}}}));
  server.clear_log();
  test::Instance instance(server_->settings(std::chrono::seconds(1)), count * PAYLOAD.size(), 0);

  int asked = 0;
  const auto started = Clock::now();
  const auto ran = run_files(instance, count, asked);
  const auto took = Clock::now() - started;
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(requests_of_this_run().size(), 2u * count);
  // 24 pauses of 1 s one after another would take 24 s; side by side they take one second and
  // what the machine adds, however loaded.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(16));
}

// Each pause is waited out before its attempt (the release's own pauses, 1 s, 2 s, 4 s and 8 s,
// are checked where the release configuration is linked), and none comes after a final answer.
TEST_F(EngineRunTest, EachPauseIsWaitedBeforeItsAttempt) {
  auto& server = server_->server();
  server.set_routes({{"/busy",
                      {{"file", *content_file_},
                       {"steps", {{{"status", 503}, {"count", 2}}, {{"serve", json::object()}}}}}},
                     {"/gone", {{"file", *content_file_}, {"steps", {{{"status", 404}}}}}}});
  auto settings = server_->settings();
  using std::chrono::milliseconds;
  settings.retry_pauses = {milliseconds(200), milliseconds(400), milliseconds(800),
                           milliseconds(1600)};
  test::Instance instance(settings, 2 * PAYLOAD.size(), 0);

  server.clear_log();
  auto busy = file(0);
  busy.url = server.url("/busy");
  auto started = Clock::now();
  const auto fetched = download_build_file(instance.game(), busy);
  const auto busy_took = Clock::now() - started;
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_GE(busy_took, std::chrono::milliseconds(600));
  EXPECT_EQ(server.requests_for("/busy").size(), 3u);  // the third pause never came

  auto gone = file(1);
  gone.url = server.url("/gone");
  const auto refused = download_build_file(instance.game(), gone);
  EXPECT_FALSE(refused.has_value());
  EXPECT_EQ(server.requests_for("/gone").size(), 1u);  // a final answer is not tried again
}

}  // namespace
}  // namespace velmoran::game
