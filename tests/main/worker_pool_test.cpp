// The worker pool and the task sequences on it: order, answers and exceptions through run(),
// and the drain that runs every queued task before the pool goes.
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/worker_pool.h"
#include "forked_user.h"

namespace velmoran {
namespace {

// Holds a pool thread until released, so that what is submitted meanwhile stays queued. The
// task shares only the states it waits on and signals, never the Blocker itself: a test may end
// the Blocker while the pool thread is still finishing with it.
class Blocker {
 public:
  void block_on(WorkerPool& pool) {
    auto started = std::make_shared<std::promise<void>>();
    auto has_started = started->get_future();
    pool.submit([started, released = released_] {
      started->set_value();
      released.wait();
    });
    has_started.wait();
  }
  void release() { release_.set_value(); }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST(WorkerPool, OneThreadRunsTasksInTheOrderGiven) {
  std::vector<int> order;
  {
    const auto owned = WorkerPool::start(1).value();
    WorkerPool& pool = *owned;
    Blocker blocker;
    blocker.block_on(pool);
    for (int i = 0; i < 100; ++i) pool.submit([&order, i] { order.push_back(i); });
    blocker.release();
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, RunAnswersTheValueOrTheException) {
  const auto owned = WorkerPool::start(2).value();
  WorkerPool& pool = *owned;
  auto value = pool.run([] { return 42; });
  auto thrown = pool.run([]() -> int { throw std::runtime_error("from the task"); });
  EXPECT_EQ(value.get(), 42);
  try {
    (void)thrown.get();
    ADD_FAILURE() << "the exception was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "from the task");
  }
  // The thread that ran the throwing task goes on serving.
  EXPECT_EQ(pool.run([] { return 7; }).get(), 7);
}

TEST(WorkerPool, DestructionRunsEveryQueuedTaskFirst) {
  std::atomic<int> ran = 0;
  {
    const auto owned = WorkerPool::start(2).value();
    WorkerPool& pool = *owned;
    Blocker first;
    Blocker second;
    first.block_on(pool);
    second.block_on(pool);
    for (int i = 0; i < 500; ++i) pool.submit([&ran] { ++ran; });
    EXPECT_EQ(ran.load(), 0);  // both threads are held
    first.release();
    second.release();
  }
  EXPECT_EQ(ran.load(), 500);
}

// The name is what per-thread accounts show; the system refuses a name of more than 15 bytes
// outright, which would leave the thread with the program's name.
TEST(WorkerPool, ThreadsCarryThePoolsName) {
  struct Row {
    const char* given;
    const char* shown;
  };
  for (const Row row : {Row{"velmoran-files", "velmoran-files"},
                        Row{"velmoran-much-longer-name", "velmoran-much-l"}}) {
    const auto owned = WorkerPool::start(2, row.given).value();
    WorkerPool& pool = *owned;
    const std::string shown = pool.run([] {
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      return std::string(name);
    }).get();
    EXPECT_EQ(shown, row.shown) << row.given;
  }
}

// The system lets the pool make only some of its threads (here the user's limit, counted for a
// user of this test alone, as root is never held to it): the refusal comes back as a value and
// the process goes on. A thread left joinable when the pool gives up would abort the process.
TEST(WorkerPool, AThreadTheSystemRefusesIsAnsweredAndTheProcessGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "a user of the test's own needs root";
  const struct {
    const char* what;
    std::size_t threads;
  } rows[] = {
      {"the first thread refused", 1},
      {"a thread refused after two were made", 5},
  };
  for (const auto& row : rows) {
    // The main thread, and `made` more.
    const std::size_t made = row.threads == 1 ? 0 : 2;
    const int status = test::run_forked_as(test::user_of_this_test(), made + 1, [&] {
      const auto pool = WorkerPool::start(row.threads, "velmoran-test");
      if (pool) return 2;
      return pool.error() == std::errc::resource_unavailable_try_again ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << row.what
                         << ": 1 it threw, 2 the pool started, 3 another error, -1 aborted";
  }
}

TEST(TaskSequence, TasksRunOneAtATimeInOrderAcrossThreads) {
  const auto owned = WorkerPool::start(4).value();
  WorkerPool& pool = *owned;
  TaskSequence sequence(pool);
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<int> most_at_once = 0;
  for (int i = 0; i < 2000; ++i) {
    sequence.post([&, i] {
      const int now = ++running;
      if (now > most_at_once) most_at_once = now;
      order.push_back(i);
      --running;
    });
    // Other work on the same pool meanwhile.
    pool.submit([] {});
  }
  sequence.wait_below(1);
  EXPECT_EQ(most_at_once.load(), 1);
  ASSERT_EQ(order.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[i], i);
}

TEST(TaskSequence, WaitBelowBoundsWhatIsQueued) {
  const auto owned = WorkerPool::start(1).value();
  WorkerPool& pool = *owned;
  Blocker blocker;
  blocker.block_on(pool);
  TaskSequence sequence(pool);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 3; ++i) sequence.post([&ran] { ++ran; });
  auto waiter = std::async(std::launch::async, [&] {
    sequence.wait_below(2);
    return ran.load();
  });
  blocker.release();
  EXPECT_GE(waiter.get(), 2);  // at most one left unfinished when the wait ended
  sequence.wait_below(1);
  EXPECT_EQ(ran.load(), 3);
}

TEST(TaskSequence, QueuedTasksOutliveTheSequenceAndRunBeforeThePoolGoes) {
  std::vector<int> order;
  {
    const auto owned = WorkerPool::start(2).value();
    WorkerPool& pool = *owned;
    Blocker first;
    Blocker second;
    first.block_on(pool);
    second.block_on(pool);
    {
      TaskSequence sequence(pool);
      for (int i = 0; i < 50; ++i) sequence.post([&order, i] { order.push_back(i); });
    }
    first.release();
    second.release();
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace velmoran
