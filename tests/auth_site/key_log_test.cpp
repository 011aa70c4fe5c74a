// The site session's TLS secrets never reach a key-log file. libcurl writes every connection's
// secrets to the file that SSLKEYLOGFILE names, and with them a capture of the traffic shows the
// session's cookies and the posted password. curl reads the variable once per process, so the
// session runs in a child process started with it.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "site_server.h"
#include "temp_dir.h"

namespace velmoran::test {
namespace {

TEST(SiteKeyLog, SessionSecretsAreNeverLogged) {
  StandInSite site;
  TempDir folder;
  write_file(folder / "roots.pem", site.trusted_roots_pem());
  site.set_script({{"routes", {{"/page", {{"body", "answered"}}}}}});

  struct Row {
    std::string name;
    std::vector<std::string> arguments;
    std::string out;
    bool logged;
  };
  const Row rows[] = {
      // The same library in the curl tool shows that this machine's curl does write the log.
      {"curl tool, for comparison",
       {"/usr/bin/curl", "-s", "--cacert", (folder / "roots.pem").string(), site.base_url() + "/page"},
       "answered",
       true},
      {"site session",
       {SITE_PROBE, site.base_url(), (folder / "roots.pem").string(), "/page"},
       "answered\n",
       false},
  };
  for (const auto& row : rows) {
    const auto log = folder / (row.name + ".keys");
    ChildOptions options;
    options.arguments = row.arguments;
    options.environment = base_environment({{"SSLKEYLOGFILE", log.string()}});
    const ChildResult result = run_child(row.arguments[0], options);
    EXPECT_EQ(result.exit_status, 0) << row.name << ": " << result.err;
    EXPECT_EQ(result.out, row.out) << row.name;
    const bool logged = std::filesystem::exists(log) && std::filesystem::file_size(log) > 0;
    EXPECT_EQ(logged, row.logged) << row.name;
  }
}

}  // namespace
}  // namespace velmoran::test
