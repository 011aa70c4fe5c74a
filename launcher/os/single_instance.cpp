#include "os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "os/file_io.h"
#include "os/system.h"

namespace velmoran::os {
namespace {

using Clock = std::chrono::steady_clock;

// The notice is two short lines; anything longer is no launcher of ours.
constexpr std::size_t MAX_NOTICE_BYTES = 4096;
constexpr char ANSWER = '1';
// The kernel's highest possible process id (PID_MAX_LIMIT on 64-bit): the socket's staging name
// carries the binding process's id, and a folder must hold it for every process.
constexpr pid_t LARGEST_PROCESS_ID = 4'194'304;
// Without an inotify watch (the user's instances are all in use) the socket's name is looked at
// this often instead.
constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(50);

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::filesystem::path lock_path_in(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string(id) + "-sim");
}

std::filesystem::path socket_path_in(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string(id) + "-sic");
}

// The name the socket is bound under by process `pid` before it is moved into place.
std::filesystem::path staging_path_of(const std::filesystem::path& socket, pid_t pid) {
  std::filesystem::path staging = socket;
  staging += "." + std::to_string(pid);
  return staging;
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected("the single-instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long>(left.count(), 0, 60'000));
}

// Which socket file a name stands for: a new socket under the same name is another file.
struct SocketFile {
  dev_t device;
  ino_t inode;
  bool operator==(const SocketFile&) const = default;
};

std::optional<SocketFile> socket_file_at(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return SocketFile{info.st_dev, info.st_ino};
}

bool is_socket_file(const std::filesystem::path& path) { return socket_file_at(path).has_value(); }

// An inotify watch for names made in `folder`, not open when none can be made.
UniqueFd watch_folder(const std::filesystem::path& folder) {
  UniqueFd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd.is_open() && inotify_add_watch(fd.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    return UniqueFd();
  }
  return fd;
}

// Reports when a socket file appears under the socket's name: by inotify on the folder, so that
// nobody polls for it, or, when no watch can be made (the user's inotify instances are all in
// use), by looking at the name every LOOK_INTERVAL; no watch is never a reason to stop waiting.
// Set up before looking at the file, so that an appearance in between is never missed.
class SocketAppearance {
 public:
  explicit SocketAppearance(const std::filesystem::path& socket)
      : socket_(socket),
        inotify_(watch_folder(socket.parent_path())),
        seen_(socket_file_at(socket)) {}

  enum class Outcome { appeared, other_ready, timed_out };

  // Waits for the socket's name to appear, `other_fd` (if not -1) to become readable or the
  // deadline. An appearance counts before the other descriptor when both are ready.
  Outcome wait(Clock::time_point deadline, int other_fd) {
    return inotify_.is_open() ? wait_for_event(deadline, other_fd) : look_until(deadline, other_fd);
  }

 private:
  Outcome wait_for_event(Clock::time_point deadline, int other_fd) {
    while (true) {
      std::array<pollfd, 2> wait{pollfd{inotify_.get(), POLLIN, 0}, pollfd{other_fd, POLLIN, 0}};
      const int ready = ::poll(wait.data(), other_fd >= 0 ? 2 : 1, milliseconds_until(deadline));
      if (ready < 0 && errno != EINTR) return Outcome::timed_out;
      if (wait[0].revents != 0 && name_arrived()) return Outcome::appeared;
      if (other_fd >= 0 && wait[1].revents != 0) return Outcome::other_ready;
      if (ready == 0 && Clock::now() >= deadline) return Outcome::timed_out;
    }
  }

  // A file left under the name (by a copy that ended) is no appearance; one that differs from
  // what the last look saw is.
  Outcome look_until(Clock::time_point deadline, int other_fd) {
    while (true) {
      const auto now_seen = socket_file_at(socket_);
      const bool appeared = now_seen && now_seen != seen_;
      seen_ = now_seen;
      if (appeared) return Outcome::appeared;
      const auto now = Clock::now();
      if (now >= deadline) return Outcome::timed_out;
      pollfd other{other_fd, POLLIN, 0};
      const auto step = std::chrono::ceil<std::chrono::milliseconds>(
          std::min<Clock::duration>(deadline - now, LOOK_INTERVAL));
      if (::poll(&other, other_fd >= 0 ? 1 : 0, static_cast<int>(step.count())) > 0) {
        return Outcome::other_ready;
      }
    }
  }

  bool name_arrived() {
    alignas(inotify_event) std::array<char, 4096> events;
    bool arrived = false;
    ssize_t size;
    const std::string name = socket_.filename().string();
    while ((size = ::read(inotify_.get(), events.data(), events.size())) > 0) {
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
        // A lost queue may have held the name.
        if ((event->mask & IN_Q_OVERFLOW) != 0) arrived = true;
        if (event->len > 0 && name == event->name) arrived = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return arrived;
  }

  const std::filesystem::path socket_;
  UniqueFd inotify_;
  std::optional<SocketFile> seen_;  // by the last look, when looking instead of watching
};

// Binds under a name of this process, listens, then renames into place: a socket file under
// the final name always listens (unless its copy has ended). We hold the lock, so a file left
// under the final name belongs to a copy that has ended and is replaced.
std::expected<int, std::string> listen_at(const std::filesystem::path& path) {
  const auto staging = staging_path_of(path, getpid());
  const auto address = socket_address(staging);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.is_open()) return std::unexpected(system_error("single-instance socket"));
  ::unlink(staging.c_str());
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      listen(fd.get(), 8) != 0 || ::rename(staging.c_str(), path.c_str()) != 0) {
    const auto error = system_error("single-instance socket " + path.string());
    ::unlink(staging.c_str());
    return std::unexpected(error);
  }
  return fd.release();
}

// The lock's descriptor when this process now holds it, none when another copy does.
std::expected<std::optional<UniqueFd>, std::string> try_lock(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_open()) return std::unexpected(system_error("single-instance lock " + path.string()));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<UniqueFd>(std::move(fd));
  if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
  return std::unexpected(system_error("single-instance lock " + path.string()));
}

std::string notice_message(const StartupNotice& notice) {
  return notice.startup_id + "\n" + notice.activation_token + "\n";
}

// Two lines of printable text; anything else is refused whole.
std::optional<StartupNotice> parse_notice(std::string_view text) {
  const auto first_end = text.find('\n');
  if (first_end == std::string_view::npos || text.back() != '\n') return std::nullopt;
  const auto second = text.substr(first_end + 1, text.size() - first_end - 2);
  const auto first = text.substr(0, first_end);
  const auto printable = [](std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
  };
  if (!printable(first) || !printable(second)) return std::nullopt;
  return StartupNotice{std::string(first), std::string(second)};
}

bool wait_readable(int fd, Clock::time_point deadline) {
  pollfd wait{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, milliseconds_until(deadline));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Bounds the blocking connect and send on `fd` by the deadline; false when it has passed.
bool limit_sending(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;  // a limit of 0 would mean no limit at all
  const timeval limit{static_cast<time_t>(left.count() / 1'000'000),
                      static_cast<suseconds_t>(left.count() % 1'000'000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) == 0;
}

enum class Connection { made, nobody_listening, timed_out };

// A running copy that never accepts (stopped or hung) keeps the few connections its queue holds;
// a connect beyond those waits for room. The send limit makes the kernel give up on that wait at
// the deadline (a non-blocking connect would fail at once and leave nothing to wait on), so the
// limit holds however many starts came before.
std::expected<Connection, std::string> connect_before(int fd, const sockaddr_un& address,
                                                      Clock::time_point deadline) {
  while (true) {
    if (!limit_sending(fd, deadline)) return Connection::timed_out;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return Connection::made;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Connection::timed_out;  // the queue stayed full
    if (errno == ENOENT || errno == ECONNREFUSED) return Connection::nobody_listening;
    return std::unexpected(system_error(std::string("single-instance socket ") + address.sun_path));
  }
}

// Sends the notice on a connection to the running copy and waits for the answer.
bool notice_answered(int fd, const StartupNotice& notice, Clock::time_point deadline) {
  const std::string message = notice_message(notice);
  char answer = 0;
  return limit_sending(fd, deadline) &&
         ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(message.size()) &&
         wait_readable(fd, deadline) && ::recv(fd, &answer, 1, MSG_DONTWAIT) == 1 &&
         answer == ANSWER;
}

// Connects to the running copy and hands the notice over. A running copy that has not listened
// yet is waited for: its socket appears under the final name once it listens.
std::expected<InstanceClaim, std::string> hand_over(const std::filesystem::path& path,
                                                    const StartupNotice& notice,
                                                    std::chrono::milliseconds limit) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  const auto deadline = Clock::now() + limit;
  const std::string no_answer = "the running copy did not answer within " +
                                std::to_string(limit.count()) + " ms (single-instance socket " +
                                path.string() + ")";
  // Made only when the first attempt finds nobody listening: inotify instances are few.
  std::optional<SocketAppearance> appearance;
  while (true) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.is_open()) return std::unexpected(system_error("single-instance socket"));
    const auto connection = connect_before(fd.get(), *address, deadline);
    if (!connection) return std::unexpected(connection.error());
    if (*connection == Connection::timed_out) return std::unexpected(no_answer);
    if (*connection == Connection::made) {
      if (!peer_is_this_user(fd.get())) {
        return std::unexpected("the single-instance socket " + path.string() +
                               " belongs to another user");
      }
      if (!notice_answered(fd.get(), notice, deadline)) return std::unexpected(no_answer);
      return InstanceClaim(HandedOver{});
    }
    if (!appearance) {
      appearance.emplace(path);
      continue;  // it may have appeared before the watch began
    }
    if (appearance->wait(deadline, -1) == SocketAppearance::Outcome::timed_out) {
      return std::unexpected(no_answer);
    }
  }
}

// Glibc 2.36's header declares pidfd_open without C linkage, so the call goes direct.
int open_process(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool is_private_folder_of(const struct stat& info, uid_t user) {
  return S_ISDIR(info.st_mode) && info.st_uid == user && (info.st_mode & 0077) == 0;
}

// Makes each missing folder on the way to `folder` with mode 0700, as GLib does for the cache
// folder it falls back to.
bool make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Both names of the socket must fit a Unix socket address, for any process id, or some start
// would fail to listen and another would not.
std::expected<void, std::string> socket_names_fit(const std::filesystem::path& folder,
                                                  const std::filesystem::path& socket) {
  if (socket_address(staging_path_of(socket, LARGEST_PROCESS_ID))) return {};
  return std::unexpected("the single-instance folder " + folder.string() +
                         " is too long for its socket's name (a Unix socket name holds at most " +
                         std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes)");
}

}  // namespace

StartupNotice startup_notice_of_this_start() {
  const auto value = [](const char* name) {
    const char* text = std::getenv(name);
    return std::string(text != nullptr ? text : "");
  };
  return StartupNotice{value("DESKTOP_STARTUP_ID"), value("XDG_ACTIVATION_TOKEN")};
}

HandOverPeer::~HandOverPeer() {
  if (fd_ >= 0) ::close(fd_);
}

HandOverPeer::Progress HandOverPeer::read_notice() {
  std::array<char, 512> buffer;
  while (true) {
    const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (size < 0 && errno == EINTR) continue;
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::waiting;
    if (size <= 0) return Progress::broken;
    received_.append(buffer.data(), static_cast<std::size_t>(size));
    if (received_.size() > MAX_NOTICE_BYTES) return Progress::broken;
    if (std::count(received_.begin(), received_.end(), '\n') < 2) continue;
    const auto notice = parse_notice(received_);
    if (!notice) return Progress::broken;
    notice_ = *notice;
    [[maybe_unused]] const auto written = ::send(fd_, &ANSWER, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return Progress::received;
  }
}

std::expected<std::unique_ptr<InstanceLock>, std::string> InstanceLock::take(
    const std::filesystem::path& folder, std::string_view identifier) {
  const auto lock_path = lock_path_in(folder, identifier);
  const auto socket_path = socket_path_in(folder, identifier);
  const auto fits = socket_names_fit(folder, socket_path);
  if (!fits) return std::unexpected(fits.error());
  auto lock = try_lock(lock_path);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return nullptr;
  const auto listening = listen_at(socket_path);
  if (!listening) return std::unexpected(listening.error());
  return std::make_unique<InstanceLock>(lock_path, socket_path, (*lock)->release(), *listening);
}

std::unique_ptr<HandOverPeer> InstanceLock::accept_hand_over() {
  std::lock_guard lock(mutex_);
  if (listen_fd_ < 0) return nullptr;
  UniqueFd fd(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.is_open() || !peer_is_this_user(fd.get())) return nullptr;
  return std::make_unique<HandOverPeer>(fd.release());
}

void InstanceLock::release() {
  std::lock_guard lock(mutex_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Still under the lock, so the file is ours and no successor's.
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing the only descriptor drops the flock
  listen_fd_ = -1;
  lock_fd_ = -1;
}

bool InstanceLock::reclaim() {
  std::lock_guard lock(mutex_);
  if (lock_fd_ >= 0) return true;
  auto taken = try_lock(lock_path_);
  if (!taken || !*taken) return false;
  const auto listening = listen_at(socket_path_);
  if (!listening) return false;  // the lock is dropped again with `taken`
  lock_fd_ = (*taken)->release();
  listen_fd_ = *listening;
  return true;
}

std::expected<std::filesystem::path, std::string> choose_single_instance_folder(
    const char* runtime_folder, const std::optional<std::filesystem::path>& cache_folder,
    uid_t user) {
  // A shared or foreign runtime folder would let another user's lock stand in for ours.
  if (runtime_folder != nullptr && runtime_folder[0] == '/') {
    struct stat info{};
    if (::stat(runtime_folder, &info) == 0 && is_private_folder_of(info, user)) {
      return std::filesystem::path(runtime_folder);
    }
  }
  // Never a name in a shared folder: another user could make it first and so stop every start.
  if (!cache_folder) {
    return std::unexpected(
        "no folder for the single-instance lock: XDG_RUNTIME_DIR is not a private folder of this "
        "user and neither XDG_CACHE_HOME nor HOME is an absolute path");
  }
  const std::filesystem::path folder = *cache_folder / "ru.velmoran.launcher";
  if (!make_private_folders(folder)) {
    return std::unexpected(system_error("single-instance folder " + folder.string()));
  }
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0 || !is_private_folder_of(info, user)) {
    return std::unexpected("the single-instance folder " + folder.string() +
                           " is not a private folder of this user");
  }
  return folder;
}

std::expected<std::filesystem::path, std::string> single_instance_folder() {
  return choose_single_instance_folder(std::getenv("XDG_RUNTIME_DIR"), user_cache_folder(),
                                       getuid());
}

std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& folder, std::string_view identifier, const StartupNotice& notice,
    std::chrono::milliseconds limit) {
  auto first = InstanceLock::take(folder, identifier);
  if (!first) return std::unexpected(first.error());
  if (*first) return InstanceClaim(std::move(*first));
  return hand_over(socket_path_in(folder, identifier), notice, limit);
}

bool await_successor(const std::filesystem::path& folder, std::string_view identifier,
                     pid_t child, std::chrono::milliseconds limit) {
  const auto socket = socket_path_in(folder, identifier);
  const auto deadline = Clock::now() + limit;
  SocketAppearance appearance(socket);
  // Our own socket file went with the release, so one under this name is a successor's.
  if (is_socket_file(socket)) return true;
  UniqueFd child_ended(open_process(child));
  if (!child_ended.is_open()) return is_socket_file(socket);  // already gone
  return appearance.wait(deadline, child_ended.get()) == SocketAppearance::Outcome::appeared;
}

}  // namespace velmoran::os
