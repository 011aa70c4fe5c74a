// The one worker that runs the remembered-credential jobs (write, read, delete) one after the
// other, in the order they were handed in. Jobs handed in close together (a sign-in's write and
// the forget sent when the player unticks "remember") therefore end in that order too, so the
// store always ends in the state of the last request, never with a password the player asked
// to forget.
//
// Threads: any worker thread may hand in a job and waits for it; the jobs run on the worker's
// own thread, outside every lock of the launcher. The queue is guarded by the worker's mutex.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmoran::auth {

class CredentialJobs {
 public:
  CredentialJobs();
  // Runs the jobs already handed in, then ends the worker.
  ~CredentialJobs();
  CredentialJobs(const CredentialJobs&) = delete;
  CredentialJobs& operator=(const CredentialJobs&) = delete;

  // Runs `job` on the worker after every job handed in before it, and answers its result.
  template <class Job>
  std::invoke_result_t<Job&> run(Job job) {
    using Answer = std::invoke_result_t<Job&>;
    auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(job));
    std::future<Answer> answer = task->get_future();
    post([task] { (*task)(); });
    return answer.get();
  }

 private:
  void post(std::function<void()> job);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool ending_ = false;                      // guarded by mutex_
  std::thread worker_;                       // last: starts once the queue exists
};

}  // namespace velmoran::auth
