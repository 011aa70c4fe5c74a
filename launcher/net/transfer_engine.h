// Runs download jobs: curl multi loops drive every transfer of a run at once, interleaving
// them at their network waits. Pauses between attempts are timers of the same loop, so no
// thread sleeps and none is made per job.
// One engine per run; run() and run_one() block the calling thread until the run ends. The
// calling thread drives the first loop; a run of several loops starts the others on threads of
// its own, which share the job source (read by one loop at a time) and the first failure. A
// job lives on one loop from its first attempt to its end. A job may hand the last step of an
// attempt to another thread (Verdict::later); that thread only delivers into the LaterVerdict
// and wakes the loop, and the engine waits for every such step before its run returns.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "common/result.h"
#include "net/download_client.h"
#include "net/transfer.h"

namespace velmoran::net {

// How many jobs a run drives at once, and on how many loops.
struct RunLimits {
  // Jobs that hold a place: on the wire or waiting for their next attempt.
  std::size_t in_progress = 1;
  // Jobs waiting for a later verdict, which hold no place; bounded so that their open files
  // are too. Zero: as many as in_progress.
  std::size_t finishing = 0;
  // Loop threads that share the places (each takes its part of both limits). One loop keeps
  // the client's shared connection cache; several each keep their own connections, because
  // libcurl cannot share a connection cache between threads that run at the same time.
  std::size_t loops = 1;
};

class TransferEngine {
 public:
  explicit TransferEngine(std::shared_ptr<const DownloadClient> client);

  // Gives the next job of a run, or null when there are no more. Asked only when a place is
  // free, so a long list is fed lazily.
  using JobSource = std::function<std::unique_ptr<TransferJob>()>;

  // Drives jobs from `next_job` within `limits` until the source is empty and every job has
  // ended. The first job that ends with a message halts the run on every loop: the jobs still
  // in progress are dropped where they stand (their transfers closed, the jobs destroyed,
  // after their later steps have delivered) and no further job is asked for. `next_job` is
  // never called by two loops at once.
  Status run(const JobSource& next_job, RunLimits limits);
  Status run(const JobSource& next_job, std::size_t max_in_progress) {
    return run(next_job, RunLimits{.in_progress = max_in_progress});
  }

  // One job that the caller keeps (to read what it collected afterwards).
  Status run_one(TransferJob& job);

 private:
  std::shared_ptr<const DownloadClient> client_;
};

}  // namespace velmoran::net
