/*
 * Runs posted jobs one at a time, in posting order, on a single thread started in the constructor.
 */
#include "auth/credential_jobs.h"

namespace velmoran::auth {

CredentialJobs::CredentialJobs() : worker_([this] { work(); }) {}

CredentialJobs::~CredentialJobs() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void CredentialJobs::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CredentialJobs::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      // Returns only once ending is set and the queue is empty, so jobs posted before destruction
      // still run.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace velmoran::auth
