#include "os/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/file_io.h"

namespace velmoran::os {
namespace {

using Clock = std::chrono::steady_clock;

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_made = false;
  bool attributes_made = false;
  ~SpawnSetup() {
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
    if (attributes_made) posix_spawnattr_destroy(&attributes);
  }
};

// The helper's end of the socket becomes both of its standard streams: one socket carries the
// input in and the output back, and the parent's half-close marks the end of the input.
bool prepare(SpawnSetup& setup, int helper_end) {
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
// past its cap or the time runs out. false for the last two.
bool exchange(int fd, std::string_view input, const HelperCall& call, std::string& output) {
  const auto deadline = Clock::now() + call.time_limit;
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

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::optional<std::string> run_helper(const HelperCall& call, std::string_view input) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);

  SpawnSetup setup;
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
  (void)theirs.close();

  std::string output;
  const bool whole = exchange(ours.get(), input, call, output);
  if (!whole) ::kill(pid, SIGKILL);
  (void)ours.close();
  const int status = wait_for(pid);
  if (!whole || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace velmoran::os
