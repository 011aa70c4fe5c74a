// One windowed launcher per user. The first copy holds an flock on "<id>-sim" and listens on
// the Unix socket "<id>-sic" beside it; a later copy that finds the lock taken connects, checks
// that the listener runs as the same user, waits briefly for its answer and ends. Everything is
// opened close-on-exec: a lock inherited by a game process would leave every later start
// handing over to a copy that no longer exists.
//
// Threads: claim on the main thread before anything else of the windowed mode. The lock's
// members may be called from any thread; `mutex_` guards the two descriptors.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace velmoran::os {

class InstanceLock {
 public:
  InstanceLock(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Readable when a later copy is waiting.
  int listening_fd() const {
    std::lock_guard lock(mutex_);
    return listen_fd_;
  }

  // Takes one waiting connection without blocking: true when it came from a copy run by the
  // same user (it is answered and should see the window come forward).
  bool accept_hand_over();

  // Gives up the lock and the socket, so that a program started next (a self-update's
  // restart) becomes the first copy.
  void release();

 private:
  mutable std::mutex mutex_;
  int lock_fd_;
  int listen_fd_;
};

// The later copy handed over to the running one.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceLock>, HandedOver>;

// $XDG_RUNTIME_DIR when it is an absolute folder, else a private folder of this user in /tmp
// (made with mode 0700, refused when it is not ours or is a link).
std::expected<std::filesystem::path, std::string> single_instance_folder();

// The error text is an English description for the start-failure report.
std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& folder, std::string_view identifier);

}  // namespace velmoran::os
