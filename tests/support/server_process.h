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

// Makes a test authority in `folder` (see testpki.py) and answers the folder.
std::filesystem::path make_test_pki(const std::filesystem::path& folder);

// The path of a file in tests/support.
std::string support_file(const std::string& name);

// Debian's own interpreter, named by its path: a python3 found first on PATH may be a shim
// that costs a shell script or two per start, and the servers and scripts use only Debian's
// standard library and packages.
inline constexpr const char* SYSTEM_PYTHON = "/usr/bin/python3";

}  // namespace velmoran::test
