#include "net/transfer_engine.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace velmoran::net {
namespace {

// The transfer loop itself failed (libcurl could not drive or wait for its transfers).
constexpr std::string_view LOOP_FAILED = "Сбой загрузки файлов.";
// Connections kept open at least, whatever the run's limit.
constexpr std::size_t MIN_KEPT_CONNECTIONS = 48;

using Clock = std::chrono::steady_clock;

NetworkFault fault_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return NetworkFault::timed_out;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    // A head libcurl cannot read at all (a Content-Length of "abc", say) never reaches a
    // callback; it counts with the failures to set up a working connection.
    case CURLE_WEIRD_SERVER_REPLY: return NetworkFault::not_connected;
    case CURLE_URL_MALFORMAT: return NetworkFault::malformed_address;
    default: return NetworkFault::broken;
  }
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The statuses libcurl follows when they carry a Location.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location that names a scheme of its own other than https would be refused by libcurl, but
// only after the redirect's body has been read; a relative one keeps https.
bool leaves_https(std::string_view location) {
  const auto end = location.find_first_of(":/?#");
  if (end == std::string_view::npos || end == 0 || location[end] != ':') return false;
  const auto scheme = location.substr(0, end);
  const bool is_scheme = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  });
  return is_scheme && !equals_ignoring_case(scheme, "https");
}

// Forwards to a job that the caller keeps.
class BorrowedJob final : public TransferJob {
 public:
  explicit BorrowedJob(TransferJob& job) : job_(job) {}
  Start begin_attempt(unsigned attempt) override { return job_.begin_attempt(attempt); }
  std::optional<Verdict> on_head(const ResponseHead& head) override { return job_.on_head(head); }
  std::optional<Verdict> on_body(std::span<const char> piece) override {
    return job_.on_body(piece);
  }
  Verdict on_body_end() override { return job_.on_body_end(); }
  Verdict on_fault(NetworkFault fault) override { return job_.on_fault(fault); }
  Verdict on_later(Verdict delivered) override { return job_.on_later(std::move(delivered)); }
  std::string on_exhausted(const std::string& last_wording) override {
    return job_.on_exhausted(last_wording);
  }

 private:
  TransferJob& job_;
};

// One job in progress and, while an attempt is on the wire, its transfer. Its address is
// stable (a list element), because libcurl's callbacks carry it.
struct Slot {
  Slot(std::unique_ptr<TransferJob> owned_job, const DownloadSettings& settings)
      : job(std::move(owned_job)),
        read_limit(settings.read_timeout),
        max_redirects(settings.max_redirects) {}

  std::unique_ptr<TransferJob> job;
  std::chrono::milliseconds read_limit;
  long max_redirects;

  unsigned attempt = 0;
  std::string last_wording;
  bool waiting = false;  // for the pause before the next attempt
  Clock::time_point wake_at;
  bool ended = false;
  // The verdict of a last step that the job handed to another thread; the slot holds no place
  // for a transfer while it waits for it.
  std::shared_ptr<LaterVerdict> later;

  // The transfer of the current attempt.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Clock::time_point last_byte;  // of any head or body byte, or when the request went out
  bool request_sent = false;     // the read limit counts only from then on
  // Per response of a redirect chain: reset by each status line.
  std::optional<std::string> content_range;
  std::optional<std::string> location;
  bool head_delivered = false;
  std::optional<Verdict> decided;  // by the job inside a callback; the transfer was stopped
  bool read_timed_out = false;
  bool redirect_refused = false;

  ResponseHead head() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return ResponseHead{status, content_range};
  }
};

// The final response's head goes to the job; a verdict stops the transfer.
bool deliver_head(Slot& slot) {
  slot.head_delivered = true;
  if (auto verdict = slot.job->on_head(slot.head())) {
    slot.decided = std::move(verdict);
    return false;
  }
  return true;
}

// The end of one response head: libcurl knows its status now. A redirect that libcurl would
// refuse anyway is refused here, before its body is waited for. Any other head but an
// interim 1xx is the final one, and the job judges it now: an error page whose body never
// comes must not hold the attempt until the read limit.
bool accept_head(Slot& slot) {
  long status = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return true;
  if (status >= 300 && status <= 399 && slot.location) {
    if (!is_followed_redirect(status)) return true;  // libcurl's to follow or not
    long followed = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_REDIRECT_COUNT, &followed);
    if (followed >= slot.max_redirects || leaves_https(*slot.location)) {
      slot.redirect_refused = true;
      return false;
    }
    return true;
  }
  return deliver_head(slot);
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& slot = *static_cast<Slot*>(user);
  const size_t length = size * count;
  slot.last_byte = Clock::now();
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    slot.content_range.reset();
    slot.location.reset();
    return length;
  }
  if (trimmed(line).empty()) return slot.head_delivered || accept_head(slot) ? length : 0;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const auto name = line.substr(0, colon);
  const auto value = trimmed(line.substr(colon + 1));
  if (!slot.content_range && equals_ignoring_case(name, "content-range")) {
    slot.content_range.emplace(value);
  } else if (!slot.location && equals_ignoring_case(name, "location")) {
    slot.location.emplace(value);
  }
  return length;
}

// Only the final response's body arrives here; returning less than was given stops the
// transfer, which then ends with the verdict kept in `decided`.
size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& slot = *static_cast<Slot*>(user);
  const size_t length = size * count;
  slot.last_byte = Clock::now();
  if (slot.decided) return 0;
  // Only a 3xx head that libcurl did not follow after all is still undelivered here.
  if (!slot.head_delivered && !deliver_head(slot)) return 0;
  if (length == 0) return 0;
  if (auto verdict = slot.job->on_body(std::span<const char>(data, length))) {
    slot.decided = std::move(verdict);
    return 0;
  }
  return length;
}

// Called once the connection (a new one with its TLS handshake, or a reused one) is ready and
// the request is about to go: the wait for the answer's first byte starts here. Until then the
// connect limit governs, so a slow handshake on a busy machine is not taken for a silent peer.
int on_request_ready(void* user, char*, char*, int, int) {
  auto& slot = *static_cast<Slot*>(user);
  slot.last_byte = Clock::now();
  slot.request_sent = true;
  return CURL_PREREQFUNC_OK;
}

// libcurl has no limit for the wait between two pieces, so each transfer keeps the time of its
// last byte and is stopped here once that wait exceeds the read limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& slot = *static_cast<Slot*>(user);
  if (slot.request_sent && Clock::now() - slot.last_byte > slot.read_limit) {
    slot.read_timed_out = true;
    return 1;
  }
  return 0;
}

// Wakes a loop from other threads: those that deliver later verdicts (which also leave word
// that one has arrived, so the loop looks for it only then) and the loops that halt the run.
// It outlives the loop's multi handle in those threads' hands, so the handle is forgotten,
// under the mutex, before it goes.
class LoopWaker {
 public:
  explicit LoopWaker(CURLM* multi) : multi_(multi) {}
  void wake() {
    std::lock_guard lock(mutex_);
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  void arrived() {
    arrivals_.store(true, std::memory_order_release);
    wake();
  }
  // Whether a later verdict has arrived since the last call.
  bool take_arrivals() { return arrivals_.exchange(false, std::memory_order_acq_rel); }
  void forget() {
    std::lock_guard lock(mutex_);
    multi_ = nullptr;
  }

 private:
  std::mutex mutex_;
  CURLM* multi_;
  std::atomic<bool> arrivals_ = false;
};

// What the loops of one run share: the job source, read by one loop at a time, and the first
// failure, which halts every loop. The wakers are all registered before any loop runs.
class RunControl {
 public:
  explicit RunControl(const TransferEngine::JobSource& source) : source_(source) {}

  void watch(std::shared_ptr<LoopWaker> waker) { wakers_.push_back(std::move(waker)); }

  // The next job; null once the source is empty or the run has halted.
  std::unique_ptr<TransferJob> next_job() {
    std::lock_guard lock(source_mutex_);
    if (!source_open_ || halted()) return nullptr;
    auto job = source_();
    if (!job) source_open_ = false;
    return job;
  }

  // The first message halts the run; later ones are dropped.
  void halt(const std::string& message) {
    {
      std::lock_guard lock(failure_mutex_);
      if (failure_) return;
      failure_ = message;
    }
    halted_.store(true, std::memory_order_release);
    for (const auto& waker : wakers_) waker->wake();
  }
  bool halted() const { return halted_.load(std::memory_order_acquire); }

  Status outcome() {
    std::lock_guard lock(failure_mutex_);
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  const TransferEngine::JobSource& source_;
  std::mutex source_mutex_;
  bool source_open_ = true;
  std::mutex failure_mutex_;
  std::optional<std::string> failure_;
  std::atomic<bool> halted_ = false;
  std::vector<std::shared_ptr<LoopWaker>> wakers_;
};

// One loop of a run: its multi handle, its part of the run's places and its jobs.
class Run {
 public:
  Run(const DownloadClient& client, RunControl& control, RunLimits limits,
      DownloadClient::Connections connections)
      : client_(client),
        settings_(client.settings()),
        control_(control),
        limits_(limits),
        connections_(connections),
        multi_(curl_multi_init()) {
    if (multi_ == nullptr) throw std::bad_alloc();
    waker_ = std::make_shared<LoopWaker>(multi_);
    control_.watch(waker_);
    // libcurl keeps four connections per added transfer by default; while the window dips
    // (jobs finishing on the pool, a list running out) that would close warm connections that
    // the next jobs then pay a new handshake for.
    curl_multi_setopt(
        multi_, CURLMOPT_MAXCONNECTS,
        static_cast<long>(std::max<std::size_t>(2 * limits_.in_progress, MIN_KEPT_CONNECTIONS)));
  }

  // A halted run still waits for the last steps it handed out: they may touch the files of
  // their jobs, and they wake this loop when they are done.
  ~Run() {
    for (auto& slot : slots_) {
      drop_transfer(slot);
      if (slot.later) slot.later->wait();
    }
    slots_.clear();
    waker_->forget();
    curl_multi_cleanup(multi_);
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Until this loop's jobs have ended and the source is empty, or the run halts.
  void drive() {
    bool source_open = true;
    const auto feed = [&] {
      while (!stopped() && source_open && in_progress() < limits_.in_progress &&
             finishing_ < limits_.finishing) {
        auto job = control_.next_job();
        if (!job) {
          source_open = false;
          break;
        }
        auto& slot = slots_.emplace_back(std::move(job), settings_);
        start_attempt(slot);
        if (slot.ended) slots_.pop_back();
      }
    };
    for (;;) {
      feed();
      if (stopped() || slots_.empty()) return;
      work();
      slots_.remove_if([](const Slot& slot) { return slot.ended; });
      if (stopped()) return;
      // The places that just freed up are filled before the wait, so a new transfer starts
      // at once instead of after the next network event.
      feed();
      if (stopped() || slots_.empty()) return;
      wait(Clock::now());
    }
  }

 private:
  unsigned attempts() const { return static_cast<unsigned>(settings_.retry_pauses.size()) + 1; }

  // This loop's first failure halts the run; another loop's halts this one.
  bool stopped() {
    if (failure_) control_.halt(*failure_);
    return failure_ || control_.halted();
  }

  std::size_t in_progress() const { return slots_.size() - finishing_; }

  // One turn of the loop: let libcurl work, end the finished transfers, start the attempts
  // whose pause is over. The wait for the network or the next timer follows separately.
  void work() {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      failure_ = std::string(LOOP_FAILED);
      return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      finish_transfer(*slot, message->data.result);
    }
    if (waker_->take_arrivals()) {
      for (auto& slot : slots_) {
        if (failure_) return;
        if (!slot.later) continue;
        if (auto verdict = slot.later->take()) {
          slot.later.reset();
          --finishing_;
          apply(slot, slot.job->on_later(std::move(*verdict)));
        }
      }
    }
    const auto now = Clock::now();
    for (auto& slot : slots_) {
      if (failure_) return;
      if (slot.waiting && slot.wake_at <= now) start_attempt(slot);
    }
  }

  void wait(Clock::time_point now) {
    auto deadline = now + std::chrono::seconds(1);
    long curl_ms = -1;
    curl_multi_timeout(multi_, &curl_ms);
    if (curl_ms >= 0) deadline = std::min(deadline, now + std::chrono::milliseconds(curl_ms));
    bool pending = false;
    for (const auto& slot : slots_) {
      if (slot.ended) continue;
      pending = true;
      if (slot.waiting) {
        deadline = std::min(deadline, slot.wake_at);
      } else if (slot.easy != nullptr && slot.request_sent) {
        // Wake up just after the read limit runs out, so the progress check sees it (while the
        // connection is made, curl's own connect limit sets the wake-up).
        deadline =
            std::min(deadline, slot.last_byte + slot.read_limit + std::chrono::milliseconds(1));
      }
    }
    if (!pending) return;
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(deadline - now, Clock::duration::zero()));
    if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(remaining.count()), nullptr) !=
        CURLM_OK) {
      failure_ = std::string(LOOP_FAILED);
    }
  }

  void start_attempt(Slot& slot) {
    slot.waiting = false;
    ++slot.attempt;
    auto start = slot.job->begin_attempt(slot.attempt);
    if (auto* verdict = std::get_if<Verdict>(&start)) {
      apply(slot, std::move(*verdict));
      return;
    }
    if (!begin_transfer(slot, std::get<Request>(start))) {
      // Only a lack of memory keeps libcurl from making a handle; try again after the pause.
      drop_transfer(slot);
      apply(slot, slot.job->on_fault(NetworkFault::broken));
    }
  }

  bool begin_transfer(Slot& slot, const Request& request) {
    slot.easy = curl_easy_init();
    if (slot.easy == nullptr) return false;
    slot.content_range.reset();
    slot.location.reset();
    slot.head_delivered = false;
    slot.decided.reset();
    slot.read_timed_out = false;
    slot.redirect_refused = false;
    slot.request_sent = false;
    slot.last_byte = Clock::now();
    CURL* easy = slot.easy;
    bool ok = client_.configure(easy, connections_) &&
              curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PRIVATE, &slot) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERDATA, &slot) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_piece) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, &slot) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_request_ready) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PREREQDATA, &slot) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &slot) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(request.whole_limit.count())) == CURLE_OK;
    if (ok && request.range) {
      const std::string header = "Range: " + *request.range;
      slot.headers = curl_slist_append(nullptr, header.c_str());
      ok = slot.headers != nullptr &&
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, slot.headers) == CURLE_OK;
    }
    return ok && curl_multi_add_handle(multi_, easy) == CURLM_OK;
  }

  void finish_transfer(Slot& slot, CURLcode result) {
    const ResponseHead head = slot.head();
    drop_transfer(slot);
    if (failure_) return;  // the run is over; the job is dropped as it stands
    if (slot.decided) {
      auto verdict = std::move(*slot.decided);
      slot.decided.reset();
      apply(slot, std::move(verdict));
    } else if (slot.read_timed_out) {
      apply(slot, slot.job->on_fault(NetworkFault::timed_out));
    } else if (slot.redirect_refused) {
      apply(slot, slot.job->on_fault(NetworkFault::broken));
    } else if (result != CURLE_OK) {
      apply(slot, slot.job->on_fault(fault_of(result)));
    } else if (!slot.head_delivered) {
      // An empty body: the head has not been shown yet.
      slot.head_delivered = true;
      auto verdict = slot.job->on_head(head);
      apply(slot, verdict ? std::move(*verdict) : slot.job->on_body_end());
    } else {
      apply(slot, slot.job->on_body_end());
    }
  }

  void drop_transfer(Slot& slot) {
    if (slot.easy != nullptr) {
      curl_multi_remove_handle(multi_, slot.easy);
      curl_easy_cleanup(slot.easy);
      slot.easy = nullptr;
    }
    if (slot.headers != nullptr) {
      curl_slist_free_all(slot.headers);
      slot.headers = nullptr;
    }
  }

  void apply(Slot& slot, Verdict verdict) {
    switch (verdict.kind()) {
      case Verdict::Kind::later:
        if (!verdict.pending()) throw std::logic_error("a later verdict without its channel");
        slot.later = verdict.pending();
        ++finishing_;
        slot.later->on_arrival([waker = waker_] { waker->arrived(); });
        return;
      case Verdict::Kind::done: slot.ended = true; return;
      case Verdict::Kind::abort:
        slot.ended = true;
        if (!failure_) failure_ = verdict.text();
        return;
      case Verdict::Kind::retry:
        slot.last_wording = verdict.text();
        if (slot.attempt >= attempts()) {
          slot.ended = true;
          if (!failure_) failure_ = slot.job->on_exhausted(slot.last_wording);
          return;
        }
        slot.waiting = true;
        slot.wake_at = Clock::now() + settings_.retry_pauses[slot.attempt - 1];
        return;
    }
  }

  const DownloadClient& client_;
  const DownloadSettings& settings_;
  RunControl& control_;
  const RunLimits limits_;
  const DownloadClient::Connections connections_;
  CURLM* multi_;
  std::shared_ptr<LoopWaker> waker_;
  std::list<Slot> slots_;
  std::size_t finishing_ = 0;  // slots waiting for a later verdict
  std::optional<std::string> failure_;
};

// The part of the run's places that loop `index` of `loops` drives: the limits divided as
// evenly as they go, at least one place each.
RunLimits part_of(const RunLimits& whole, std::size_t index, std::size_t loops) {
  const auto share = [&](std::size_t total) {
    return std::max<std::size_t>(total / loops + (index < total % loops ? 1 : 0), 1);
  };
  return RunLimits{.in_progress = share(whole.in_progress),
                   .finishing = share(whole.finishing),
                   .loops = 1};
}

}  // namespace

TransferEngine::TransferEngine(std::shared_ptr<const DownloadClient> client)
    : client_(std::move(client)) {}

Status TransferEngine::run(const JobSource& next_job, RunLimits limits) {
  limits.in_progress = std::max<std::size_t>(limits.in_progress, 1);
  if (limits.finishing == 0) limits.finishing = limits.in_progress;
  const std::size_t loops = std::clamp<std::size_t>(limits.loops, 1, limits.in_progress);
  const auto connections =
      loops == 1 ? DownloadClient::Connections::shared : DownloadClient::Connections::loop_own;
  RunControl control(next_job);
  std::vector<std::unique_ptr<Run>> runs;
  for (std::size_t i = 0; i < loops; ++i) {
    runs.push_back(std::make_unique<Run>(*client_, control, part_of(limits, i, loops), connections));
  }
  {
    std::vector<std::jthread> others;
    for (std::size_t i = 1; i < loops; ++i) others.emplace_back([&run = *runs[i]] { run.drive(); });
    runs.front()->drive();
  }  // the other loops have ended
  runs.clear();
  return control.outcome();
}

Status TransferEngine::run_one(TransferJob& job) {
  bool given = false;
  return run(
      [&]() -> std::unique_ptr<TransferJob> {
        if (std::exchange(given, true)) return nullptr;
        return std::make_unique<BorrowedJob>(job);
      },
      1);
}

}  // namespace velmoran::net
