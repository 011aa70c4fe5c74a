// The one worker that runs the remembered-credential jobs (write, read, delete) one after the
// other, in the order they were handed in. Jobs handed in close together (a sign-in's write and
// the forget sent when the player unticks "remember") therefore end in that order too, so the
// store always ends in the state of the last request, never with a password the player asked
// to forget.
//
// Threads: any worker thread may hand in a job and waits for it; the jobs run on the worker's
// own thread, outside every lock of the launcher.
#pragma once

#include <type_traits>

#include "common/worker_pool.h"

namespace velmoran::auth {

class CredentialJobs {
 public:
  // Runs `job` on the worker after every job handed in before it, and answers its result.
  template <class Job>
  std::invoke_result_t<Job&> run(Job job) {
    return worker_.run(std::move(job)).get();
  }

 private:
  // One thread: jobs end in the order they were handed in. Its destructor runs the jobs
  // already handed in, then ends the thread.
  WorkerPool worker_{1, "velmoran-keys"};
};

}  // namespace velmoran::auth
