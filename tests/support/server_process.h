// A test server in a child process (usually one of the Python servers beside this file). The
// server binds port 0 on 127.0.0.1 and prints "PORT <n>" as its first line; the process is
// killed when this object goes away.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmoran::test {

class ServerProcess {
 public:
  // argv[0] is looked up on PATH.
  explicit ServerProcess(std::vector<std::string> argv);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  std::string base_url(const std::string& scheme = "https") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The lines of a server's log, each without its line feed, read while the server may still be
// appending: a last line without its line feed is still being written and is left for a later
// read. A log that does not exist yet has no lines.
std::vector<std::string> whole_log_lines(const std::filesystem::path& log);

// Makes a test authority in `folder` (see testpki.py) and answers the folder.
std::filesystem::path make_test_pki(const std::filesystem::path& folder);

// The path of a file in tests/support.
std::string support_file(const std::string& name);

}  // namespace velmoran::test
