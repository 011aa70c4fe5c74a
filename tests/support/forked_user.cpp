/*
 * Runs a function in a forked child that has switched to another user and group, optionally under
 * a per-user process limit, and returns the child's exit status.
 */
#include "forked_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace velmoran::test {

// For example, pid 4321 gives 2000004321; two live processes cannot share a pid, so live test
// processes get different ids.
uid_t user_of_this_test() { return 2'000'000'000u + static_cast<uid_t>(getpid()); }

int run_forked_as(uid_t uid, std::optional<rlim_t> thread_limit, const std::function<int()>& work) {
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Groups first: once the user has changed, the process may no longer change them.
    bool ready = setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
    if (ready && thread_limit) {
      const rlimit limit{*thread_limit, *thread_limit};
      // RLIMIT_NPROC counts every thread of that user, which is why the id must be unique to this
      // test.
      ready = setrlimit(RLIMIT_NPROC, &limit) == 0;
    }
    int answer = 1;
    try {
      if (ready) answer = work();
    } catch (...) {
      answer = 1;
    }
    // _exit skips atexit handlers and static destructors, which in the child would act on the
    // state it copied from the parent.
    _exit(answer);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velmoran::test
