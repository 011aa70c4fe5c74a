// The stand-in community website (site_server.py) in a child process, with a test authority
// that every site of the test process shares: tests point a site session at base_url() and
// trust trusted_roots_pem(). The site's behaviour is changed by rewriting its script; every
// request it received is in requests(). One test thread uses an object; the server itself
// serves many connections.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_process.h"
#include "temp_dir.h"

namespace velmoran::test {

struct SiteRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;                                          // bytes as sent

  // The first header of this name (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

// A test authority made once for the whole test process (make_test_pki's files): making one
// costs more than most cases, and nothing a test server does changes it.
const std::filesystem::path& shared_test_pki();

class StandInSite {
 public:
  // `untrusted_certificate`: the site shows a certificate of a second authority that the
  // roots of trusted_roots_pem() do not cover.
  explicit StandInSite(bool untrusted_certificate = false);

  int port() const { return server_->port(); }
  std::string base_url() const { return server_->base_url(); }  // "https://127.0.0.1:<port>"
  const std::string& trusted_roots_pem() const { return roots_pem_; }

  // Replaces the script (see site_server.py); an empty object restores the default site.
  void set_script(const nlohmann::json& script);
  std::vector<SiteRequest> requests() const;
  void clear_requests();
  std::filesystem::path log_file() const { return folder_ / "requests.jsonl"; }

 private:
  TempDir folder_;
  std::string roots_pem_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace velmoran::test
