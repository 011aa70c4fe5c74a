// A fixed set of threads that run small tasks in the order they were given: the file checks,
// digests and flushes that would otherwise hold up a transfer loop.
// Any thread may call submit() and run(); the queue is guarded by the pool's mutex, and a task
// runs on one of the pool's threads with no lock held. The destructor runs every task still
// queued, then joins the threads, so a task may rely on the pool's owner outliving it only when
// the owner destroys the pool first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmoran {

class WorkerPool {
 public:
  // At least one thread.
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // min(hardware threads, `cap`), at least 1.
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
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmoran
