// A fixed set of threads that run small tasks in the order they were given: the file checks,
// digests and flushes that would otherwise hold up a transfer loop; and TaskSequence, tasks that
// must run one after another (the blocks of one file's digest) on such a pool.
// Any thread may call submit(), run() and TaskSequence::post(); each queue is guarded by its own
// mutex, and a task runs on one of the pool's threads with no lock held. The destructor runs
// every task still queued, then joins the threads, so a task may rely on what the pool's owner
// keeps as long as the owner destroys the pool first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmoran {

class WorkerPool {
 public:
  // At least one thread, each named `name` (at most 15 bytes are kept), so the system's
  // per-thread accounts (top -H, /proc/<pid>/task/*/comm) tell the launcher's workers from the
  // web engine's unnamed threads in the same process. When the system refuses a thread (the
  // user's limit on threads is reached, say), the threads made before it are ended and joined
  // and the system's error is answered: the caller reports it, and the process goes on.
  static std::expected<std::unique_ptr<WorkerPool>, std::error_code> start(
      std::size_t threads, const char* name = "velmoran-pool");
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // min(the cores this process may run on, `cap`), at least 1.
  static std::size_t threads_for_machine(std::size_t cap);

  void submit(std::move_only_function<void()> task);

  // Runs `work` on the pool; its answer (or exception) arrives through the future.
  template <typename Work>
  auto run(Work work) -> std::future<std::invoke_result_t<Work&>> {
    std::packaged_task<std::invoke_result_t<Work&>()> task(std::move(work));
    auto answer = task.get_future();
    submit([task = std::move(task)]() mutable { task(); });
    return answer;
  }

 private:
  WorkerPool() = default;
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Tasks that run on a pool one at a time, in the order they were posted. Its tasks may outlive
// the sequence (they keep its queue alive), not the pool.
class TaskSequence {
 public:
  explicit TaskSequence(WorkerPool& pool);

  void post(std::move_only_function<void()> task);
  // Blocks until fewer than `count` tasks are posted and not yet finished: a bound on what a
  // fast producer piles up.
  void wait_below(std::size_t count);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable progress;
    std::deque<std::move_only_function<void()>> tasks;
    std::size_t unfinished = 0;
    bool draining = false;  // a pool task is working through `tasks`
  };
  static void drain(const std::shared_ptr<Queue>& queue);

  WorkerPool& pool_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace velmoran
