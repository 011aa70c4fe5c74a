#include "common/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <utility>

namespace velmoran {

std::expected<std::unique_ptr<WorkerPool>, std::error_code> WorkerPool::start(
    std::size_t threads, const char* name) {
  const std::size_t count = std::max<std::size_t>(threads, 1);
  std::string kept(name);
  kept.resize(std::min<std::size_t>(kept.size(), 15));  // the system keeps 15 bytes and a NUL
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  pool->threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      pool->threads_.emplace_back([pool = pool.get(), kept] {
        ::pthread_setname_np(::pthread_self(), kept.c_str());
        pool->serve();
      });
    } catch (const std::system_error& refused) {
      // The pool's destructor ends and joins the threads already made; a joinable thread
      // destroyed unjoined would end the whole process.
      return std::unexpected(refused.code());
    }
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

// The cores of the affinity mask (a process held to two cores by taskset or a container has
// two, however many the machine has); the machine's count when the mask cannot be read.
std::size_t WorkerPool::threads_for_machine(std::size_t cap) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const std::size_t cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                ? static_cast<std::size_t>(CPU_COUNT(&allowed))
                                : std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, std::max<std::size_t>(cap, 1));
}

void WorkerPool::submit(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::serve() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      // Closing still drains the queue: a queued task may be what someone waits for.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

TaskSequence::TaskSequence(WorkerPool& pool) : pool_(pool), queue_(std::make_shared<Queue>()) {}

void TaskSequence::post(std::move_only_function<void()> task) {
  bool start = false;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
    ++queue_->unfinished;
    start = !std::exchange(queue_->draining, true);
  }
  if (start) pool_.submit([queue = queue_] { drain(queue); });
}

void TaskSequence::wait_below(std::size_t count) {
  std::unique_lock lock(queue_->mutex);
  queue_->progress.wait(lock, [&] { return queue_->unfinished < count; });
}

// One pool task at a time works through the queue, so the tasks keep their order without
// holding a pool thread while the queue is empty.
void TaskSequence::drain(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->tasks.empty()) {
        queue->draining = false;
        return;
      }
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    task();
    {
      std::lock_guard lock(queue->mutex);
      --queue->unfinished;
    }
    queue->progress.notify_all();
  }
}

}  // namespace velmoran
