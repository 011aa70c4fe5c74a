#include "os/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os/file_io.h"

namespace velmoran::os {
namespace {

using Clock = std::chrono::steady_clock;

struct HelperSpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_made = false;
  bool attributes_made = false;
  ~HelperSpawnSetup() {
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
    if (attributes_made) posix_spawnattr_destroy(&attributes);
  }
};

// The helper's end of the socket becomes both of its standard streams: one socket carries the
// input in and the output back, and the parent's half-close marks the end of the input.
bool prepare(HelperSpawnSetup& setup, int helper_end) {
  setup.actions_made = posix_spawn_file_actions_init(&setup.actions) == 0;
  setup.attributes_made = setup.actions_made && posix_spawnattr_init(&setup.attributes) == 0;
  if (!setup.attributes_made) return false;
  sigset_t none;
  sigset_t every;
  sigemptyset(&none);
  sigfillset(&every);
  return posix_spawn_file_actions_adddup2(&setup.actions, helper_end, STDIN_FILENO) == 0 &&
         posix_spawn_file_actions_adddup2(&setup.actions, helper_end, STDOUT_FILENO) == 0 &&
         posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY,
                                          0) == 0 &&
         posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1) == 0 &&
         posix_spawnattr_setsigmask(&setup.attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&setup.attributes, &every) == 0 &&
         posix_spawnattr_setflags(&setup.attributes,
                                  POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

// Feeds the input and gathers the output until the helper closes its end, the output grows
// past its cap or the deadline passes. false for the last two.
bool exchange(int fd, std::string_view input, const HelperCall& call,
              Clock::time_point deadline, std::string& output) {
  std::size_t sent = 0;
  bool input_closed = false;
  char buffer[65536];
  for (;;) {
    if (!input_closed && sent == input.size()) {
      ::shutdown(fd, SHUT_WR);
      input_closed = true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, static_cast<short>(POLLIN | (input_closed ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (!input_closed && (watched.revents & POLLOUT) != 0) {
      const ssize_t wrote = ::send(fd, input.data() + sent, input.size() - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote > 0) {
        sent += static_cast<std::size_t>(wrote);
      } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
        // The helper stopped reading (it died, or refused the input): only its status tells.
        ::shutdown(fd, SHUT_WR);
        input_closed = true;
      }
    }
    if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) return true;
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return true;  // a reset connection: the exit status decides
      }
      if (static_cast<std::size_t>(got) > call.max_output - output.size()) return false;
      output.append(buffer, static_cast<std::size_t>(got));
    }
  }
}

struct StartedHelper {
  pid_t pid;
  UniqueFd socket;  // our end; the helper's end is both of its standard streams
};

// Starts the helper on a fresh socket; none when it cannot run.
std::optional<StartedHelper> start_on_socket(const HelperCall& call) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  HelperSpawnSetup setup;
  if (!prepare(setup, theirs.get())) return std::nullopt;
  std::vector<char*> argv;
  for (const auto& argument : call.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  char* no_environment[] = {nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, call.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                    call.inherit_environment ? environ : no_environment) != 0) {
    return std::nullopt;
  }
  return StartedHelper{pid, std::move(ours)};
}

// Whether the helper `pid` (a child of ours, not yet reaped) has ended by `deadline`. A
// helper may close its output long before it ends; that alone must not stretch its limit.
bool ends_by(pid_t pid, Clock::time_point deadline) {
  // Glibc 2.36's header declares pidfd_open without C linkage, so the call goes direct.
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.is_open()) return false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{process.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::optional<std::string> run_helper(const HelperCall& call, std::string_view input) {
  auto helper = start_on_socket(call);
  if (!helper) return std::nullopt;
  const auto deadline = Clock::now() + call.time_limit;
  std::string output;
  const bool whole = exchange(helper->socket.get(), input, call, deadline, output) &&
                     ends_by(helper->pid, deadline);
  if (!whole) ::kill(helper->pid, SIGKILL);
  (void)helper->socket.close();
  const int status = wait_for(helper->pid);
  if (!whole || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

namespace {

constexpr std::size_t FRAME_HEADER = 8;

std::int64_t cpu_nanoseconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return -1;
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The two limits of one request. The helper has one thread, so its CPU time grows no faster
// than the wall clock: a wait as long as the CPU budget left cannot overrun that budget.
class RequestClock {
 public:
  RequestClock(const RequestLimits& limits, clockid_t cpu_clock)
      : deadline_(Clock::now() + limits.wall_time),
        cpu_clock_(cpu_clock),
        cpu_budget_(std::chrono::nanoseconds(limits.cpu_time).count()),
        cpu_start_(cpu_budget_ > 0 ? cpu_nanoseconds(cpu_clock) : 0) {}

  // How long the next wait may last in milliseconds; none once a limit is reached.
  std::optional<int> next_wait() const {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (cpu_budget_ > 0) {
      const std::int64_t cpu_left = cpu_left_nanoseconds();
      if (cpu_left <= 0) return std::nullopt;
      left = std::min<std::int64_t>(left, (cpu_left + 999'999) / 1'000'000);
    }
    if (left <= 0) return std::nullopt;
    return static_cast<int>(left);
  }

  bool cpu_within_budget() const { return cpu_budget_ <= 0 || cpu_left_nanoseconds() >= 0; }

 private:
  std::int64_t cpu_left_nanoseconds() const {
    const std::int64_t used = cpu_nanoseconds(cpu_clock_);
    if (used < 0 || cpu_start_ < 0) return -1;
    return cpu_budget_ - (used - cpu_start_);
  }

  Clock::time_point deadline_;
  clockid_t cpu_clock_;
  std::int64_t cpu_budget_;
  std::int64_t cpu_start_;
};

bool wait_ready(int fd, short events, const RequestClock& clock) {
  for (;;) {
    const auto wait = clock.next_wait();
    if (!wait) return false;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, *wait);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Sends or receives all of the bytes, trying the socket first and waiting only when it is not
// ready. false when the other side went away or a limit was reached.
template <class Transfer>
bool move_all(int fd, short events, const RequestClock& clock, std::size_t size,
              Transfer transfer) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t moved = transfer(done);
    if (moved > 0) {
      done += static_cast<std::size_t>(moved);
    } else if (moved == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    } else if (errno == EAGAIN && !wait_ready(fd, events, clock)) {
      return false;
    }
  }
  return true;
}

bool send_all(int fd, std::string_view bytes, const RequestClock& clock) {
  return move_all(fd, POLLOUT, clock, bytes.size(), [&](std::size_t done) {
    return ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
  });
}

bool receive_all(int fd, char* into, std::size_t size, const RequestClock& clock) {
  return move_all(fd, POLLIN, clock, size, [&](std::size_t done) {
    return ::recv(fd, into + done, size - done, MSG_DONTWAIT);
  });
}

std::string frame_header(std::size_t length) {
  std::string header(FRAME_HEADER, '\0');
  for (std::size_t i = 0; i < FRAME_HEADER; ++i) {
    header[i] = static_cast<char>((static_cast<std::uint64_t>(length) >> (8 * i)) & 0xff);
  }
  return header;
}

std::uint64_t frame_length(const char* header) {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < FRAME_HEADER; ++i) {
    length |= std::uint64_t{static_cast<unsigned char>(header[i])} << (8 * i);
  }
  return length;
}

// Blocking: reads exactly `size` bytes; the count read when the other side closed first.
std::optional<std::size_t> read_exactly(int fd, char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, into + done, size - done);
    if (got == 0) return done;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<std::string> receive_answer(int fd, std::size_t most, const RequestClock& clock) {
  char header[FRAME_HEADER];
  if (!receive_all(fd, header, FRAME_HEADER, clock) || frame_length(header) > most) {
    return std::nullopt;
  }
  std::string answer(frame_length(header), '\0');
  if (!receive_all(fd, answer.data(), answer.size(), clock)) return std::nullopt;
  return answer;
}

}  // namespace

std::optional<HelperSession> HelperSession::start(const HelperCall& call) {
  auto helper = start_on_socket(call);
  if (!helper) return std::nullopt;
  clockid_t cpu_clock{};
  if (::clock_getcpuclockid(helper->pid, &cpu_clock) != 0) {
    ::kill(helper->pid, SIGKILL);
    (void)wait_for(helper->pid);
    return std::nullopt;
  }
  return HelperSession(helper->pid, std::move(helper->socket), cpu_clock);
}

HelperSession::HelperSession(pid_t pid, UniqueFd socket, clockid_t cpu_clock)
    : pid_(pid), socket_(std::move(socket)), cpu_clock_(cpu_clock) {}

HelperSession::HelperSession(HelperSession&& other) noexcept
    : pid_(other.pid_), socket_(std::move(other.socket_)), cpu_clock_(other.cpu_clock_) {
  other.pid_ = -1;
}

HelperSession::~HelperSession() { end(); }

void HelperSession::end() {
  (void)socket_.close();
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  (void)wait_for(pid_);
  pid_ = -1;
}

bool HelperSession::usable() {
  if (pid_ < 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;  // it ended on its own (or was reaped): nothing left to kill
  (void)socket_.close();
  return false;
}

std::optional<std::string> HelperSession::ask(std::initializer_list<std::string_view> request,
                                              const RequestLimits& limits) {
  if (pid_ < 0) return std::nullopt;
  const RequestClock clock(limits, cpu_clock_);
  const int fd = socket_.get();
  bool sent = true;
  for (const std::string_view piece : request) {
    sent = sent && send_all(fd, frame_header(piece.size()), clock) && send_all(fd, piece, clock);
  }
  auto answer = sent ? receive_answer(fd, limits.max_answer, clock) : std::nullopt;
  if (!answer || !clock.cpu_within_budget()) {
    end();
    return std::nullopt;
  }
  return answer;
}

FrameRead read_frame(int fd, std::size_t most, std::string& into) {
  char header[FRAME_HEADER];
  const auto got = read_exactly(fd, header, FRAME_HEADER);
  if (!got) return FrameRead::failed;
  if (*got == 0) return FrameRead::closed;
  if (*got < FRAME_HEADER || frame_length(header) > most) return FrameRead::failed;
  into.resize(frame_length(header));
  const auto body = read_exactly(fd, into.data(), into.size());
  return body && *body == into.size() ? FrameRead::frame : FrameRead::failed;
}

bool write_frame(int fd, std::string_view bytes) {
  return write_all(fd, frame_header(bytes.size())).has_value() && write_all(fd, bytes).has_value();
}

}  // namespace velmoran::os
