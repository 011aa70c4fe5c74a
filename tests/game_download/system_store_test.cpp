// The download client trusts only the roots it is given, never the system's certificate store.
//
// libcurl loads its compiled-in bundle and folder (/etc/ssl/certs here) beside a root list
// given in memory unless both are cleared. To show that they are, the test runs a download in
// a private mount namespace whose /etc/ssl/certs holds nothing but the test's "other"
// authority: the curl program there accepts a server of that authority (so the system store
// really trusts it), while the launcher's client, given only the test's own root, refuses it.
// The machine's real store is never touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "https_file_server.h"
#include "server_process.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

test::ChildResult run(std::vector<std::string> arguments) {
  test::ChildOptions options;
  options.arguments = std::move(arguments);
  options.environment = test::base_environment();
  options.timeout = std::chrono::seconds(60);
  return test::run_child("/usr/bin/" + options.arguments.front(), options);
}

test::ChildResult in_namespace_with_store(const std::filesystem::path& store,
                                          const std::string& command) {
  return run({"unshare", "--mount", "--propagation", "private", "sh", "-c",
              "mount --bind " + quoted(store.string()) + " /etc/ssl/certs && " + command});
}

TEST(SystemStoreTest, OnlyTheGivenRootsAreTrusted) {
  if (run({"unshare", "--mount", "true"}).exit_status != 0) {
    GTEST_SKIP() << "no mount namespaces here (needs root)";
  }
  test::TempDir folder;
  test::make_test_pki(folder.path());
  test::write_file(folder / "content.bin", "the file");
  test::TempDir other_folder;
  test::HttpsFileServer other(other_folder.path(), folder.path(), "other-server");
  other.set_routes({{"/file", {{"file", (folder / "content.bin").string()}}}});

  // A store in both forms libcurl reads: the bundle file and the hashed folder entry.
  const auto store = folder / "store";
  std::filesystem::create_directories(store);
  std::filesystem::copy_file(folder / "other-ca.pem", store / "ca-certificates.crt");
  const auto hashed =
      run({"openssl", "x509", "-noout", "-hash", "-in", (folder / "other-ca.pem").string()});
  ASSERT_EQ(hashed.exit_status, 0);
  std::filesystem::copy_file(folder / "other-ca.pem",
                             store / (hashed.out.substr(0, hashed.out.find('\n')) + ".0"));

  const auto by_curl = in_namespace_with_store(
      store, "curl -sS -o /dev/null -w '%{http_code}' " + quoted(other.url("/file")));
  ASSERT_EQ(by_curl.out, "200") << by_curl.err;
  other.clear_log();

  const auto by_launcher = in_namespace_with_store(store, quoted(DOWNLOAD_TRUST_PROBE) + " " +
                                                              quoted(other.url("/file")) + " " +
                                                              quoted((folder / "ca.pem").string()));
  EXPECT_EQ(by_launcher.exit_status, 1) << by_launcher.err;
  EXPECT_EQ(by_launcher.out, "not connected\n");
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
}  // namespace velmoran::game
