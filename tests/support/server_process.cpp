#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmoran::test {

std::string support_file(const std::string& name) {
  return std::string(VELMORAN_TEST_SUPPORT_DIR) + "/" + name;
}

ServerProcess::ServerProcess(std::vector<std::string> argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The server ends with the test even when the test crashes: a server left running would keep
  // the test's output open, and the test runner would wait for it forever.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (dup2(out[1], 1) < 0) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // Read the first line: "PORT <n>". Later output goes to the same pipe, which is closed here:
  // the server must not write to stdout afterwards (or must ignore EPIPE).
  // A server that neither answers nor ends within the minute fails its test instead of holding
  // the whole run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string line;
  char c = 0;
  while (line.size() < 200) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{.fd = out[0], .events = POLLIN, .revents = 0};
    const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      line = "no first line within a minute: " + line;
      break;
    }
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

std::vector<std::string> whole_log_lines(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  const std::string bytes = std::move(text).str();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::filesystem::path make_test_pki(const std::filesystem::path& folder) {
  const std::string command = std::string(VELMORAN_TEST_PYTHON) + " '" + support_file("testpki.py") +
                              "' '" + folder.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make test PKI");
  return folder;
}

}  // namespace velmoran::test
