/*
 * Runs one TransferEngine job that gathers a response body in memory. The engine calls
 * begin_attempt for each try, then on_head and on_body with on_body_end, or on_fault. The
 * MemoryFetch's functions and messages decide each verdict.
 */
#include "net/memory_fetch.h"

#include "net/transfer_engine.h"

namespace velmoran::net {
namespace {

class MemoryJob final : public TransferJob {
 public:
  explicit MemoryJob(const MemoryFetch& fetch) : fetch_(fetch) {}

  std::string take_body() { return std::move(body_); }

  Start begin_attempt(unsigned) override {
    // Each try starts from an empty body, so the pieces of a broken attempt are never joined to
    // the next.
    body_.clear();
    return Request{fetch_.url, std::nullopt, fetch_.request_limit};
  }

  std::optional<Verdict> on_head(const ResponseHead& head) override {
    return fetch_.judge_status(head.status);
  }

  std::optional<Verdict> on_body(std::span<const char> piece) override {
    // Checked before the piece is kept, so memory never holds more than the cap.
    if (piece.size() > fetch_.max_bytes - body_.size()) {
      body_.clear();
      return Verdict::abort(fetch_.too_large_message);
    }
    body_.append(piece.data(), piece.size());
    return std::nullopt;
  }

  // Reaching the end without an abort means the whole body fits within the cap.
  Verdict on_body_end() override { return Verdict::done(); }

  Verdict on_fault(NetworkFault fault) override {
    body_.clear();
    return fetch_.judge_fault(fault);
  }

  std::string on_exhausted(const std::string& last_wording) override {
    return fetch_.exhausted_message(last_wording);
  }

 private:
  // This is a reference, so the fetch must outlive the job. That holds here because
  // fetch_to_memory returns before its caller's fetch can end.
  const MemoryFetch& fetch_;
  std::string body_;
};

}  // namespace

Result<std::string> fetch_to_memory(std::shared_ptr<const DownloadClient> client,
                                    const MemoryFetch& fetch) {
  MemoryJob job(fetch);
  TransferEngine engine(std::move(client));
  // A failed run discards the body. On success, take_body moves the body out of the job.
  if (auto ran = engine.run_one(job); !ran) return fail(ran.error());
  return job.take_body();
}

}  // namespace velmoran::net
