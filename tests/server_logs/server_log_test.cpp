// The request logs of the test servers are read while the servers go on appending to them: a
// line that is only partly written must wait for its end, and the requests already logged
// must read as they are.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "auth/site_session.h"
#include "https_file_server.h"
#include "site_server.h"
#include "temp_dir.h"

namespace velmoran::test {
namespace {

void append(const std::filesystem::path& log, std::string_view bytes) {
  std::ofstream out(log, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out) << "cannot append to " << log;
}

// One real request to the server at `base_url`; its answer does not matter here.
void request_once(const std::string& base_url) {
  const auto session = auth::create_site_session(
      auth::SiteSettings{base_url, read_file(shared_test_pki() / "ca.pem")});
  ASSERT_TRUE(session.has_value()) << session.error();
  (void)auth::site_request(**session, "/logged");
}

struct Server {
  std::filesystem::path log;
  std::function<void()> request;
  std::function<std::size_t()> count_requests;  // what the server's reader finds
};

TEST(ServerLogs, AHalfWrittenLineWaitsForItsEnd) {
  TempDir folder;
  HttpsFileServer files(folder.path(), shared_test_pki());
  StandInSite site;
  struct Row {
    const char* what;
    Server server;
  };
  const Row rows[] = {
      {"the file server",
       {files.log_file(), [&] { request_once(files.url("")); },
        [&] { return files.requests().size(); }}},
      {"the stand-in site",
       {site.log_file(), [&] { request_once(site.base_url()); },
        [&] { return site.requests().size(); }}},
  };
  for (const auto& [what, server] : rows) {
    SCOPED_TRACE(what);
    server.request();
    ASSERT_EQ(server.count_requests(), 1u);
    // The server's own line again, as a reader finds it halfway through its write.
    const std::string line = read_file(server.log);
    ASSERT_TRUE(line.ends_with('\n'));
    const std::size_t half = line.size() / 2;
    append(server.log, line.substr(0, half));
    EXPECT_EQ(server.count_requests(), 1u);
    append(server.log, line.substr(half));
    EXPECT_EQ(server.count_requests(), 2u);
    server.request();
    EXPECT_EQ(server.count_requests(), 3u);
  }
}

}  // namespace
}  // namespace velmoran::test
