// Runs velmoran-launcher-testsite, the test build of the launcher, as a player's script would:
// with a private HOME, pointed at a site on loopback. Either to its end, or in the background
// so that a test can kill it at a chosen moment. One test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace velmoran::test {

// Where the test build finds its site: the three values it reads at start.
struct TestSiteAddress {
  std::string base_url;                  // https://127.0.0.1:<port>
  std::filesystem::path trusted_roots;   // PEM of the test authority
  std::string public_key;                // Base64 of the minisign public key file
};

std::map<std::string, std::string> testsite_environment(const std::filesystem::path& home,
                                                         const TestSiteAddress& site);

ChildResult run_testsite(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::seconds timeout = std::chrono::seconds(180));

// The instance folder of a launcher whose HOME is `home` (and no XDG_DATA_HOME).
std::filesystem::path instance_folder(const std::filesystem::path& home);

// The test build in the background; its output goes to files in `folder`. Killed with SIGKILL
// when the object goes away while it still runs.
class RunningTestsite {
 public:
  RunningTestsite(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment,
                  const std::filesystem::path& folder);
  ~RunningTestsite();
  RunningTestsite(const RunningTestsite&) = delete;
  RunningTestsite& operator=(const RunningTestsite&) = delete;

  bool running();
  void kill_now();  // SIGKILL, then reaps it
  ChildResult wait();
  std::string out_so_far() const;  // what it has written on standard output until now

 private:
  pid_t pid_ = -1;
  std::optional<int> wait_status_;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

// One console line of the prepare mode: "<message>: <completed> / <total>".
struct ProgressLine {
  std::string message;
  uint64_t completed = 0;
  uint64_t total = 0;
};

// Every line of `out` read as a progress line; none when any line has another form or the
// text does not end with a line feed.
std::optional<std::vector<ProgressLine>> progress_lines(const std::string& out);

}  // namespace velmoran::test
