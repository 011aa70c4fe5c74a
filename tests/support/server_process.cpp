#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace velmoran::test {

std::string support_file(const std::string& name) {
  return std::string(VELMORAN_TEST_SUPPORT_DIR) + "/" + name;
}

ServerProcess::ServerProcess(std::vector<std::string> argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // Read the first line: "PORT <n>". Later output goes to the same pipe, which is closed here:
  // the server must not write to stdout afterwards (or must ignore EPIPE).
  std::string line;
  char c = 0;
  while (line.size() < 200) {
    const ssize_t n = read(out[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  close(out[0]);
  if (line.rfind("PORT ", 0) != 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("test server did not start: " + line);
  }
  port_ = std::atoi(line.c_str() + 5);
}

ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::filesystem::path make_test_pki(const std::filesystem::path& folder) {
  const std::string command = "python3 '" + support_file("testpki.py") + "' '" + folder.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make test PKI");
  return folder;
}

}  // namespace velmoran::test
