// A download into memory with a cap on the body and the client's attempts and pauses, for
// small documents such as the build manifest and its signature. What each outcome means (retry
// or give up, and the words for it) is the caller's rule, passed in as values.
// Blocks the calling thread, which runs the transfer loop; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "net/download_client.h"
#include "net/transfer.h"

namespace velmoran::net {

struct MemoryFetch {
  std::string url;
  // A body of exactly this many bytes is accepted; one byte more ends the fetch at once.
  std::size_t max_bytes = 0;
  // A limit for each whole request; zero leaves only the client's own limits.
  std::chrono::milliseconds request_limit{0};

  // The verdict on the final response's status; none reads the body (as for 2xx).
  std::function<std::optional<Verdict>(long status)> judge_status;
  // The verdict on a network failure (bytes read so far are dropped either way).
  std::function<Verdict(NetworkFault fault)> judge_fault;
  // The message when the body exceeds max_bytes.
  std::string too_large_message;
  // The message after every attempt was retried, given the last retry's wording.
  std::function<std::string(const std::string& last_wording)> exhausted_message;
};

// The whole body of the first attempt that reads it to its end.
Result<std::string> fetch_to_memory(std::shared_ptr<const DownloadClient> client,
                                    const MemoryFetch& fetch);

}  // namespace velmoran::net
