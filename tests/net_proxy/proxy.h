// A real HTTP proxy (tinyproxy) on loopback, and the proxy variables a player's system sets,
// for the tests of both HTTPS clients through it. The proxy's own "200 Connection established"
// must never be taken for the server's answer; a proxy that refuses the tunnel shows that the
// requests really go through it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "net/download_client.h"
#include "server_process.h"
#include "temp_dir.h"

namespace velmoran::test {

class Proxy {
 public:
  // Tunnels anywhere, or only to `connect_port`.
  Proxy(const TempDir& folder, std::optional<int> connect_port)
      : process_(arguments(folder, connect_port)) {}
  std::string address() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }

 private:
  static std::vector<std::string> arguments(const TempDir& folder,
                                            std::optional<int> connect_port) {
    std::vector<std::string> argv = {VELMORAN_TEST_PYTHON, support_file("tinyproxy_server.py"),
                                     "--folder", folder.path().string()};
    if (connect_port) argv.insert(argv.end(), {"--connect-port", std::to_string(*connect_port)});
    return argv;
  }
  ServerProcess process_;
};

// The proxy variables of one row, set for the row's requests only. The tests run on one
// thread, and libcurl reads the variables when a transfer starts.
class ProxyEnvironment {
 public:
  ProxyEnvironment(const char* variable, const std::string& proxy) : variable_(variable) {
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ::setenv(variable_, proxy.c_str(), 1);
  }
  ~ProxyEnvironment() { ::unsetenv(variable_); }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  const char* variable_;
};

struct Row {
  const char* variable;
  bool refusing_proxy;
  bool answered;
};
inline const Row ROWS[] = {
    {"https_proxy", false, true},
    {"all_proxy", false, true},
    {"https_proxy", true, false},
};

class ThroughAProxy : public ::testing::Test {
 protected:
  // One open and one refusing proxy for the suite: starting a proxy costs more than a row.
  struct Proxies {
    TempDir folder;
    Proxy open{folder, std::nullopt};
    Proxy refusing{folder, 9};
  };
  static void SetUpTestSuite() {
    proxies_ = new Proxies();
    ASSERT_TRUE(net::init_network());
  }
  static void TearDownTestSuite() {
    delete proxies_;
    proxies_ = nullptr;
  }
  static const Proxy& proxy_of(const Row& row) {
    return row.refusing_proxy ? proxies_->refusing : proxies_->open;
  }

  inline static Proxies* proxies_ = nullptr;
  TempDir folder_;
};

}  // namespace velmoran::test
