/*
 * Starts a program with stdin on /dev/null and stdout and stderr on pipes, reads both until they
 * close or a deadline passes, then reaps the child and reports how it ended. base_environment
 * builds the child's environment map. run_child turns the options into posix_spawn file actions,
 * argv and envp, and hands the parent's read ends to drain. drain polls both pipes together, so a
 * child that fills one pipe is not left blocked while the other is being read. Reaping comes after
 * reading; past the deadline drain kills the child first, so the wait cannot hang.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace velmoran::test {
namespace {

// Reads both pipes into their sinks until each reaches end of file or fails. It closes every
// descriptor it was given before returning.
void drain(int fds[2], std::string* sinks[2], std::chrono::steady_clock::time_point deadline,
           pid_t pid) {
  pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
  // A descriptor of -1 (a reader already closed by run_child) starts out as done; poll ignores
  // negative descriptors in its array.
  int open_count = (fds[0] >= 0) + (fds[1] >= 0);
  char buffer[65536];
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Out of time: the child is killed, and the loop below closes whatever is still open so
    // run_child can reap it.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    const int ready = poll(polled, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents; the read then returns 0 and the stream is closed as at end of
      // file.
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(polled[i].fd);
        polled[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& p : polled) {
    if (p.fd >= 0) close(p.fd);
  }
}

}  // namespace

std::map<std::string, std::string> base_environment(std::map<std::string, std::string> additions) {
  std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                         {"LANG", "C.UTF-8"}};
  // Under the sanitizer run a child reports with the suite's options (suppressions included),
  // not with the runtime's defaults.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // Only variables set in the test's own environment are passed on; unset ones stay absent.
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // Additions are applied last, so they override PATH, LANG and the sanitizer options.
  for (auto& [k, v] : additions) env[k] = std::move(v);
  return env;
}

ChildResult run_child(const std::string& program, const ChildOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC leaves the child only the copies placed at fds 1 and 2, so its inherited originals
  // cannot keep a pipe open and stop drain from seeing end of file.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stdout_reader_gone || options.close_stdout) {
    // A pipe with no reader: the child's first write to it fails with EPIPE (or SIGPIPE).
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.working_folder) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder->c_str());
  }

  // These strings must outlive posix_spawn, because envp points into them.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.environment) env_strings.push_back(k + "=" + v);
  std::vector<char*> argv;
  for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn takes `program` as a path and does no PATH search; argv[0] comes from
  // options.arguments, and an empty list gives an argv that holds only the null terminator.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends are closed whether or not the spawn worked, so end of file arrives
  // once the child closes its own copies.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) throw std::runtime_error("posix_spawn failed for " + program);

  ChildResult result;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  drain(fds, sinks, std::chrono::steady_clock::now() + options.timeout, pid);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // When the child did not exit normally, exit_status keeps its -1, and signal is set only if a
  // signal ended it.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace velmoran::test
