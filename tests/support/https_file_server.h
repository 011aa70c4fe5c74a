// The scripted HTTPS file server (https_file_server.py) in a child process, with its routes
// file and its request log in a folder of the test's. See the script for the routes' form.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_process.h"

namespace velmoran::test {

struct LoggedRequest {
  std::string method;
  std::string path;
  std::optional<std::string> range;
  std::optional<std::string> user_agent;
  std::optional<std::string> cookie;
  int in_flight = 0;    // requests the server was answering when this one came, itself included
  int client_port = 0;  // the client's side of the connection it came on
};

class HttpsFileServer {
 public:
  // `pki` holds the files of make_test_pki(); `certificate` names the pair the server shows:
  // "server" (from ca.pem) or "other-server" (from other-ca.pem). Routes and log live in
  // `folder`.
  HttpsFileServer(const std::filesystem::path& folder, const std::filesystem::path& pki,
                  const std::string& certificate = "server");

  void set_routes(const nlohmann::json& routes);
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_for(std::string_view path) const;
  void clear_log();
  const std::filesystem::path& log_file() const { return log_; }

  std::string url(std::string_view path) const { return process_.base_url() + std::string(path); }
  std::string url(std::string_view scheme, std::string_view path) const {
    return process_.base_url(std::string(scheme)) + std::string(path);
  }
  int port() const { return process_.port(); }

 private:
  static std::vector<std::string> command(const std::filesystem::path& folder,
                                          const std::filesystem::path& pki,
                                          const std::string& certificate);
  std::filesystem::path routes_;
  std::filesystem::path log_;
  ServerProcess process_;
  int generation_ = 0;
};

}  // namespace velmoran::test
