// The vocabulary between the transfer engine and the jobs it drives: what a job asks for, what
// it is told about the response, and the verdict it gives at the end of each attempt.
// Plain values; no curl types, so the game logic can implement jobs without knowing the client.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace velmoran::net {

// Why a request failed on the network, in the three kinds a player is told about. A timed-out
// connection attempt counts as timed out, not as "not connected".
enum class NetworkFault {
  timed_out,      // connecting, waiting for the response or for the next piece took too long
  not_connected,  // name resolution, the TCP connection or the TLS set-up failed
  broken,         // anything else: the connection dropped, a redirect was refused, ...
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

// What one attempt of a job comes to. Retry counts the attempt and waits for the next pause
// (when attempts are left); abort ends the job with its message; done ends it with success.
// A run of many jobs halts at the first job that ends with a message.
class Verdict {
 public:
  enum class Kind { done, retry, abort };

  static Verdict done() { return Verdict(Kind::done, {}); }
  static Verdict retry(std::string wording) { return Verdict(Kind::retry, std::move(wording)); }
  static Verdict abort(std::string message) { return Verdict(Kind::abort, std::move(message)); }

  Kind kind() const { return kind_; }
  // The retry's wording (why the attempt failed) or the abort's message.
  const std::string& text() const { return text_; }

 private:
  Verdict(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// One download with its own attempts, driven by a TransferEngine on the engine's thread. Every
// call below happens on that thread, one at a time; a job may do its file work inside them
// (which holds up the other jobs of the run for that long).
class TransferJob {
 public:
  virtual ~TransferJob() = default;

  // The start of attempt `attempt` (1 for the first), after its pause: either the request to
  // send, or a verdict reached without one (a file already in place, say).
  using Start = std::variant<Request, Verdict>;
  virtual Start begin_attempt(unsigned attempt) = 0;

  // The final response's head, at its first body byte (or at its end when it has no body). No
  // verdict: the body is streamed into on_body. A verdict ends the attempt; no byte of the body
  // is delivered.
  virtual std::optional<Verdict> on_head(const ResponseHead& head) = 0;

  // One piece of the body as it arrives. No verdict: go on.
  virtual std::optional<Verdict> on_body(std::span<const char> piece) = 0;

  // The body ended where the server's framing says it ends.
  virtual Verdict on_body_end() = 0;

  // The request failed on the network, before its head or in the middle of its body.
  virtual Verdict on_fault(NetworkFault fault) = 0;

  // Every attempt ended in a retry: the job's final message, given the last retry's wording.
  virtual std::string on_exhausted(const std::string& last_wording) = 0;
};

}  // namespace velmoran::net
