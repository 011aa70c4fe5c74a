// A helper of the trust test: one download with the given root list, run in a mount namespace
// whose system certificate store the test has replaced.
//   download_trust_probe <url> <roots.pem>   prints "fetched" or the failure; exit 0 or 1
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/identity.h"
#include "net/download_client.h"
#include "net/memory_fetch.h"

int main(int argc, char** argv) {
  using namespace velmoran;
  if (argc != 3 || !net::init_network()) return 2;
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream roots;
  roots << in.rdbuf();
  net::DownloadSettings settings;
  settings.user_agent = std::string(DOWNLOAD_USER_AGENT);
  settings.trusted_roots_pem = roots.str();
  auto client = net::DownloadClient::create(settings);
  if (!client) return 2;
  net::MemoryFetch fetch;
  fetch.url = argv[1];
  fetch.max_bytes = 1 << 20;
  fetch.judge_status = [](long) -> std::optional<net::Verdict> { return std::nullopt; };
  fetch.judge_fault = [](net::NetworkFault fault) {
    return net::Verdict::abort(fault == net::NetworkFault::not_connected ? "not connected"
                                                                         : "other fault");
  };
  fetch.exhausted_message = [](const std::string& last) { return last; };
  const auto body = net::fetch_to_memory(*client, fetch);
  std::cout << (body ? "fetched" : body.error()) << "\n";
  return body ? 0 : 1;
}
