// The vocabulary between the transfer engine and the jobs it drives: what a job asks for, what
// it is told about the response, and the verdict it gives at the end of each attempt.
// Plain values; no curl types, so the game logic can implement jobs without knowing the client.
// A LaterVerdict is the one shared piece: the thread that finishes a job's work delivers into
// it, the engine's thread waits for it; its own mutex guards the verdict and the wake call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace velmoran::net {

// Why a request failed on the network, in the three kinds a player is told about. A timed-out
// connection attempt counts as timed out, not as "not connected".
enum class NetworkFault {
  timed_out,      // connecting, waiting for the response or for the next piece took too long
  not_connected,  // name resolution, the TCP connection or the TLS set-up failed
  broken,         // anything else: the connection dropped, a redirect was refused, ...
  // The client refused the address itself. Not a network failure: no later attempt can fare
  // better, so it is never retried.
  malformed_address,
};

struct Request {
  std::string url;
  // The value of a Range header to send (for example "bytes=1048576-"); none sends no Range.
  std::optional<std::string> range;
  // A limit for the whole request (connecting, head and body); zero leaves it unlimited.
  std::chrono::milliseconds whole_limit{0};
};

// The head of the final response of a redirect chain. The heads of the redirects themselves
// are never shown to the job.
struct ResponseHead {
  long status = 0;
  // The value of the first Content-Range header, blanks at both ends removed, bytes unchanged.
  std::optional<std::string> content_range;
};

class LaterVerdict;

// What one attempt of a job comes to. Retry counts the attempt and waits for the next pause
// (when attempts are left); abort ends the job with its message; done ends it with success.
// Later: the attempt's last step runs on another thread, which delivers one of the other three
// into the LaterVerdict when it is done; meanwhile the job holds no place for a transfer.
// A run of many jobs halts at the first job that ends with a message.
class Verdict {
 public:
  enum class Kind { done, retry, abort, later };

  static Verdict done() { return Verdict(Kind::done, {}); }
  static Verdict retry(std::string wording) { return Verdict(Kind::retry, std::move(wording)); }
  static Verdict abort(std::string message) { return Verdict(Kind::abort, std::move(message)); }
  static Verdict later(std::shared_ptr<LaterVerdict> pending) {
    Verdict verdict(Kind::later, {});
    verdict.pending_ = std::move(pending);
    return verdict;
  }

  Kind kind() const { return kind_; }
  // The retry's wording (why the attempt failed) or the abort's message.
  const std::string& text() const { return text_; }
  // Where a later verdict arrives.
  const std::shared_ptr<LaterVerdict>& pending() const { return pending_; }

 private:
  Verdict(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::shared_ptr<LaterVerdict> pending_;
};

// The verdict of work that a job handed to another thread. Whoever runs that work must
// deliver exactly once, whatever happens, because the engine waits for every LaterVerdict it
// was given before its run returns (so the work may outlive the job, never the run).
class LaterVerdict {
 public:
  // Any thread, once; the verdict is done, retry or abort.
  void deliver(Verdict verdict) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      verdict_ = std::move(verdict);
      arrived_ = true;
      wake = wake_;
    }
    arrival_.notify_all();
    if (wake) wake();
  }

  // The engine's side, on its thread. `wake` is called on the delivering thread once the
  // verdict is in (at once, here, when it already is).
  void on_arrival(std::function<void()> wake) {
    bool already = false;
    {
      std::lock_guard lock(mutex_);
      wake_ = wake;
      already = arrived_;
    }
    if (already) wake();
  }
  // The verdict once it has arrived (taken only once).
  std::optional<Verdict> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(verdict_, std::nullopt);
  }
  void wait() {
    std::unique_lock lock(mutex_);
    arrival_.wait(lock, [this] { return arrived_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrival_;
  std::optional<Verdict> verdict_;
  bool arrived_ = false;
  std::function<void()> wake_;
};

// One download with its own attempts, driven by a TransferEngine on the engine's thread. Every
// call below happens on that thread, one at a time; a job may do its file work inside them
// (which holds up the other jobs of the run for that long), or hand it elsewhere and answer
// Verdict::later.
class TransferJob {
 public:
  virtual ~TransferJob() = default;

  // The start of attempt `attempt` (1 for the first), after its pause: either the request to
  // send, or a verdict reached without one (a file already in place, say).
  using Start = std::variant<Request, Verdict>;
  virtual Start begin_attempt(unsigned attempt) = 0;

  // The final response's head, at the blank line that ends it (an error status is judged
  // there, whether or not its body ever comes). No verdict: the body is streamed into on_body.
  // A verdict ends the attempt; no byte of the body is delivered.
  virtual std::optional<Verdict> on_head(const ResponseHead& head) = 0;

  // One piece of the body as it arrives. No verdict: go on.
  virtual std::optional<Verdict> on_body(std::span<const char> piece) = 0;

  // The body ended where the server's framing says it ends.
  virtual Verdict on_body_end() = 0;

  // The request failed on the network, before its head or in the middle of its body.
  virtual Verdict on_fault(NetworkFault fault) = 0;

  // A later verdict has arrived (the engine's thread, as always; never after the run halted):
  // the job may update its own state before the verdict is applied, and answers the verdict to
  // apply.
  virtual Verdict on_later(Verdict delivered) { return delivered; }

  // Every attempt ended in a retry: the job's final message, given the last retry's wording.
  virtual std::string on_exhausted(const std::string& last_wording) = 0;
};

}  // namespace velmoran::net
