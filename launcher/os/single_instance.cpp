#include "os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace velmoran::os {
namespace {

using namespace std::chrono_literals;

// How long a later copy tries to reach the running one: the first copy binds its socket right
// after it takes the lock, and then answers from its event loop.
constexpr auto HAND_OVER_LIMIT = 10s;
constexpr auto CONNECT_RETRY = 20ms;

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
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

std::expected<InstanceClaim, std::string> listen_as_first(int lock_fd,
                                                          const std::filesystem::path& path) {
  const auto address = socket_address(path);
  const int fd = address ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
  if (fd < 0) {
    const auto error = address ? system_error("single-instance socket") : address.error();
    ::close(lock_fd);
    return std::unexpected(error);
  }
  // We hold the lock, so a socket file left there belongs to a copy that has ended.
  ::unlink(address->sun_path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      listen(fd, 8) != 0) {
    const auto error = system_error("single-instance socket " + path.string());
    ::close(fd);
    ::close(lock_fd);
    return std::unexpected(error);
  }
  return InstanceClaim(std::make_unique<InstanceLock>(lock_fd, fd));
}

// Connects to the running copy and waits for its answer; a copy that does not answer in time
// still counts as handed over, as the first copy may be busy starting.
std::expected<InstanceClaim, std::string> hand_over(const std::filesystem::path& path) {
  const auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_LIMIT;
  while (true) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(system_error("single-instance socket"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      if (!peer_is_this_user(fd)) {
        ::close(fd);
        return std::unexpected("the single-instance socket " + path.string() +
                               " belongs to another user");
      }
      pollfd wait{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      ::poll(&wait, 1, static_cast<int>(std::max<long>(left.count(), 0)));
      ::close(fd);
      return InstanceClaim(HandedOver{});
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return InstanceClaim(HandedOver{});
    std::this_thread::sleep_for(CONNECT_RETRY);
  }
}

}  // namespace

bool InstanceLock::accept_hand_over() {
  std::lock_guard lock(mutex_);
  if (listen_fd_ < 0) return false;
  const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return false;
  const bool same_user = peer_is_this_user(fd);
  if (same_user) {
    const char answer = '1';
    [[maybe_unused]] const auto written = ::send(fd, &answer, 1, MSG_NOSIGNAL);
  }
  ::close(fd);
  return same_user;
}

void InstanceLock::release() {
  std::lock_guard lock(mutex_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing the only descriptor drops the flock
  listen_fd_ = -1;
  lock_fd_ = -1;
}

std::expected<std::filesystem::path, std::string> single_instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat info{};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) return std::filesystem::path(runtime);
  }
  const std::filesystem::path folder = "/tmp/ru.velmoran.launcher-" + std::to_string(getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(system_error("single-instance folder " + folder.string()));
  }
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 0077) != 0) {
    return std::unexpected("the single-instance folder " + folder.string() +
                           " is not a private folder of this user");
  }
  return folder;
}

std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& folder, std::string_view identifier) {
  const auto lock_path = folder / (std::string(identifier) + "-sim");
  const auto socket_path = folder / (std::string(identifier) + "-sic");
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(system_error("single-instance lock " + lock_path.string()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return listen_as_first(lock_fd, socket_path);
  const int lock_error = errno;
  ::close(lock_fd);
  if (lock_error != EWOULDBLOCK) {
    errno = lock_error;
    return std::unexpected(system_error("single-instance lock " + lock_path.string()));
  }
  return hand_over(socket_path);
}

}  // namespace velmoran::os
