// The one worker that runs the remembered-credential jobs (write, read, delete) one after the
// other, in the order they were handed in. Jobs handed in close together (a sign-in's write and
// the forget sent when the player unticks "remember") therefore end in that order too, so the
// store always ends in the state of the last request, never with a password the player asked
// to forget.
//
// Threads: any worker thread may hand in a job and waits for it; the jobs run on the worker's
// own thread, outside every lock of the launcher.
#pragma once

#include <expected>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

#include "common/worker_pool.h"

namespace velmoran::auth {

class CredentialJobs {
 public:
  // The worker with its thread, or the system's error when the thread cannot be made.
  static std::expected<CredentialJobs, std::error_code> start() {
    auto worker = WorkerPool::start(1, "velmoran-keys");
    if (!worker) return std::unexpected(worker.error());
    return CredentialJobs(std::move(*worker));
  }

  // Runs `job` on the worker after every job handed in before it, and answers its result.
  template <class Job>
  std::invoke_result_t<Job&> run(Job job) {
    return worker_->run(std::move(job)).get();
  }

 private:
  explicit CredentialJobs(std::unique_ptr<WorkerPool> worker) : worker_(std::move(worker)) {}

  // One thread: jobs end in the order they were handed in. Its destructor runs the jobs
  // already handed in, then ends the thread.
  std::unique_ptr<WorkerPool> worker_;
};

}  // namespace velmoran::auth
