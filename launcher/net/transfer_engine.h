// Runs download jobs: one curl multi loop on the calling thread drives every transfer of a run
// at once, interleaving them at their network waits. Pauses between attempts are timers of the
// same loop, so no thread sleeps and none is made per job.
// One engine per run; run() and run_one() block the calling thread, which is the loop's only
// thread, until the run ends. Different engines may run on different threads at the same time
// and share the client's connection cache. A job may hand the last step of an attempt to
// another thread (Verdict::later); that thread only delivers into the LaterVerdict and wakes
// the loop, and the engine waits for every such step before its run returns.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "common/result.h"
#include "net/download_client.h"
#include "net/transfer.h"

namespace velmoran::net {

class TransferEngine {
 public:
  explicit TransferEngine(std::shared_ptr<const DownloadClient> client);

  // Gives the next job of a run, or null when there are no more. Asked only when a place is
  // free, so a long list is fed lazily.
  using JobSource = std::function<std::unique_ptr<TransferJob>()>;

  // Drives jobs from `next_job`, at most `max_in_progress` at a time (a job waiting for its
  // next attempt counts; one waiting for a later verdict does not, but at most as many again
  // may wait so), until the source is empty and every job has ended. The first job that ends
  // with a message halts the run: the jobs still in progress are dropped where they stand
  // (their transfers closed, the jobs destroyed, after their later steps have delivered) and
  // no further job is asked for.
  Status run(const JobSource& next_job, std::size_t max_in_progress);

  // One job that the caller keeps (to read what it collected afterwards).
  Status run_one(TransferJob& job);

 private:
  std::shared_ptr<const DownloadClient> client_;
};

}  // namespace velmoran::net
