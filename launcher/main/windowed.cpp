#include "main/windowed.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/identity.h"
#include "main/setup.h"
#include "os/single_instance.h"
#include "os/system.h"

namespace velmoran::main {
namespace {

int start_failure(std::string_view description) {
  os::write_line(STDERR_FILENO, std::string(START_FAILURE_PREFIX) + std::string(description));
  return 1;
}

// The first copy's lock with its watch in the window's loop: a later copy's hand-over brings the
// window forward; release and reclaim (around a self-update's restart) take the watch away and
// back together with the lock.
// Threads: release and reclaim from any thread; `mutex_` guards `watch_` and keeps the two apart.
// The callbacks run on the window's thread and use only the lock (which has its own mutex) and
// the shell, so the window's thread never waits for `mutex_`.
class WatchedInstance {
 public:
  WatchedInstance(shell::Shell& shell, std::unique_ptr<os::InstanceLock> lock)
      : shell_(shell), lock_(std::move(lock)), watch_(watch_listener()) {}

  void release() {
    std::lock_guard guard(mutex_);
    // The watch goes first: the loop must never poll a closed (or reused) descriptor.
    if (watch_) shell_.stop_watching(*watch_);
    watch_.reset();
    lock_->release();
  }

  bool reclaim() {
    std::lock_guard guard(mutex_);
    if (!lock_->reclaim()) return false;
    if (!watch_) watch_ = watch_listener();
    return true;
  }

 private:
  shell::Shell::FdWatch watch_listener() {
    return shell_.watch_fd(lock_->listening_fd(), [this]() {
      accept_later_copy();
      return true;
    });
  }

  // The later copy's notice may arrive after its connection, so it is read as it comes.
  void accept_later_copy() {
    std::shared_ptr<os::HandOverPeer> peer = lock_->accept_hand_over();
    if (!peer) return;
    shell_.watch_fd(peer->fd(), [this, peer]() {
      switch (peer->read_notice()) {
        case os::HandOverPeer::Progress::waiting:
          return true;
        case os::HandOverPeer::Progress::received:
          shell_.present_window(peer->notice().startup_id, peer->notice().activation_token);
          return false;
        case os::HandOverPeer::Progress::broken:
          return false;
      }
      return false;
    });
  }

  shell::Shell& shell_;
  const std::unique_ptr<os::InstanceLock> lock_;
  std::mutex mutex_;
  std::optional<shell::Shell::FdWatch> watch_;  // under mutex_; none while released
};

bool automation_requested(std::span<const char* const> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
    return argument != nullptr && std::string_view(argument) == "--automation";
  });
}

}  // namespace

int run_windowed(std::span<const char* const> arguments, const BuildConfig& config) {
  // GTK takes the startup id out of the environment when it opens the display.
  const os::StartupNotice notice = os::startup_notice_of_this_start();
  // GTK may take its own options out of the list, so it gets a copy.
  std::vector<std::string> texts(arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  int argc = static_cast<int>(texts.size());
  char** argv = pointers.data();
  auto shell = shell::Shell::start(argc, argv, APP_IDENTIFIER);
  if (!shell) return start_failure(shell.error());

  // Before any setting is read: a second copy only brings the first one forward.
  const auto folder = os::single_instance_folder();
  if (!folder) return start_failure(folder.error());
  auto claim = os::claim_single_instance(*folder, APP_IDENTIFIER, notice, config.hand_over_limit);
  if (!claim) return start_failure(claim.error());
  if (std::holds_alternative<os::HandedOver>(*claim)) return 0;

  if (config.allow_automation && automation_requested(arguments)) {
    (*shell)->allow_automation(PRODUCT_NAME, PRODUCT_VERSION);
  }
  auto launcher = setup_app(**shell, config);
  if (!launcher) return start_failure(launcher.error());

  WatchedInstance instance(**shell, std::move(std::get<std::unique_ptr<os::InstanceLock>>(*claim)));
  auto& state = *launcher->state;
  state.release_single_instance_lock = [&instance]() { instance.release(); };
  state.reclaim_single_instance_lock = [&instance]() { return instance.reclaim(); };
  state.await_successor = [folder = *folder](pid_t child, std::chrono::milliseconds limit) {
    return os::await_successor(folder, APP_IDENTIFIER, child, limit);
  };
  (*shell)->run();
  // Command threads may still be waiting on the site or the window; the launcher is done and
  // ends here rather than tearing its state down under them.
  std::_Exit(0);
}

}  // namespace velmoran::main
