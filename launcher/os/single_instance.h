// One windowed launcher per user. The first copy holds an flock on "<id>-sim" and listens on
// the Unix socket "<id>-sic" beside it; a later copy that finds the lock taken connects, checks
// that the listener runs as the same user, sends how the desktop started it (so the first copy
// can end the desktop's startup notice), waits for the answer and ends. The socket is bound
// under a temporary name and renamed into place once it listens, so a socket file of that name
// either belongs to a copy that holds the lock or is left over from one that ended. Everything is
// opened close-on-exec: a lock inherited by a game process would leave every later start
// handing over to a copy that no longer exists.
//
// Threads: claim on the main thread before anything else of the windowed mode. InstanceLock's
// members may be called from any thread; its `mutex_` guards the two descriptors. A HandOverPeer
// belongs to the one thread that reads it. The free functions keep no state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmoran::os {

// How the desktop started a copy: its startup notification id on X11 and its activation token
// under Wayland; either may be empty (a start from a terminal).
struct StartupNotice {
  std::string startup_id;
  std::string activation_token;
  bool operator==(const StartupNotice&) const = default;
};

// DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN. Read it before the display is opened: GTK takes
// the startup id out of the environment.
StartupNotice startup_notice_of_this_start();

// A later copy that has connected to the first one. Its notice arrives on the connection, maybe
// in pieces; the descriptor is closed with the object.
class HandOverPeer {
 public:
  explicit HandOverPeer(int fd) : fd_(fd) {}
  ~HandOverPeer();
  HandOverPeer(const HandOverPeer&) = delete;
  HandOverPeer& operator=(const HandOverPeer&) = delete;

  int fd() const { return fd_; }

  enum class Progress { waiting, received, broken };
  // Reads what has arrived without blocking. `received`: notice() holds the later copy's
  // notice and the later copy has been answered. `broken`: it hung up or sent no notice.
  Progress read_notice();
  const StartupNotice& notice() const { return notice_; }

 private:
  int fd_;
  std::string received_;
  StartupNotice notice_;
};

class InstanceLock {
 public:
  // Takes the lock in `folder` and listens, without waiting: nullptr when another copy holds
  // the lock. A folder too long for the socket's names is an error. The error text is an
  // English description for the start-failure report.
  static std::expected<std::unique_ptr<InstanceLock>, std::string> take(
      const std::filesystem::path& folder, std::string_view identifier);

  InstanceLock(std::filesystem::path lock_path, std::filesystem::path socket_path, int lock_fd,
               int listen_fd)
      : lock_path_(std::move(lock_path)),
        socket_path_(std::move(socket_path)),
        lock_fd_(lock_fd),
        listen_fd_(listen_fd) {}
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Readable when a later copy is waiting; -1 while released.
  int listening_fd() const {
    std::lock_guard lock(mutex_);
    return listen_fd_;
  }

  // Takes one waiting connection without blocking: a peer when it came from a copy run by the
  // same user, nullptr otherwise (nobody waiting, another user, released).
  std::unique_ptr<HandOverPeer> accept_hand_over();

  // Gives up the lock and removes the socket file, so that a program started next (a
  // self-update's restart) becomes the first copy. A released lock stays released until
  // reclaim.
  void release();

  // Takes the lock and listens again after a release, without waiting: false when another copy
  // holds the lock now (or the socket cannot be made). True at once while still held.
  bool reclaim();

 private:
  const std::filesystem::path lock_path_;
  const std::filesystem::path socket_path_;
  mutable std::mutex mutex_;
  int lock_fd_;
  int listen_fd_;
};

// The later copy handed over to the running one.
struct HandedOver {};

using InstanceClaim = std::variant<std::unique_ptr<InstanceLock>, HandedOver>;

// $XDG_RUNTIME_DIR when it is a private folder of this user (owned by it, no access for group
// or others), else "ru.velmoran.launcher" in the user's cache folder (made with mode 0700,
// refused when it is not ours, not private or is a link).
std::expected<std::filesystem::path, std::string> single_instance_folder();

// The same choice for a given runtime folder (null: none set), cache folder (none: unknown)
// and user.
std::expected<std::filesystem::path, std::string> choose_single_instance_folder(
    const char* runtime_folder, const std::optional<std::filesystem::path>& cache_folder,
    uid_t user);

// The first copy gets the lock. A later copy hands `notice` over within `limit`, connecting,
// sending and the running copy's answer together; no answer in time is an error, as the player
// would otherwise see nothing happen. The error text is an English description for the
// start-failure report.
std::expected<InstanceClaim, std::string> claim_single_instance(
    const std::filesystem::path& folder, std::string_view identifier, const StartupNotice& notice,
    std::chrono::milliseconds limit);

// After a release: waits until a new first copy listens in `folder` (true), or until `child`
// has ended or `limit` has passed, whichever comes first (false). Any thread.
bool await_successor(const std::filesystem::path& folder, std::string_view identifier,
                     pid_t child, std::chrono::milliseconds limit);

}  // namespace velmoran::os
