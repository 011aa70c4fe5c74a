#include "https_file_server.h"

#include "temp_dir.h"

namespace velmoran::test {
namespace {

std::optional<std::string> text_or_none(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

std::vector<std::string> HttpsFileServer::command(const std::filesystem::path& folder,
                                                  const std::filesystem::path& pki,
                                                  const std::string& certificate) {
  // The server reads its routes for every request; it must exist before the first.
  write_file(folder / "routes.json", "{}");
  write_file(folder / "requests.jsonl", "");
  return {VELMORAN_TEST_PYTHON, support_file("https_file_server.py"),
          "--cert",   (pki / (certificate + ".pem")).string(),
          "--key",    (pki / (certificate + ".key")).string(),
          "--routes", (folder / "routes.json").string(),
          "--log",    (folder / "requests.jsonl").string()};
}

HttpsFileServer::HttpsFileServer(const std::filesystem::path& folder,
                                 const std::filesystem::path& pki, const std::string& certificate)
    : routes_(folder / "routes.json"),
      log_(folder / "requests.jsonl"),
      process_(command(folder, pki, certificate)) {}

void HttpsFileServer::set_routes(const nlohmann::json& routes) {
  // Every call starts all paths at their first step again, even with the same routes: the
  // server starts over whenever the text changes, and a key that is no path changes it.
  nlohmann::json text = routes;
  text["generation"] = ++generation_;
  // Written to a fresh file and renamed, so the server never reads half a file.
  const auto fresh = routes_.string() + ".new";
  write_file(fresh, text.dump());
  std::filesystem::rename(fresh, routes_);
}

std::vector<LoggedRequest> HttpsFileServer::requests() const {
  std::vector<LoggedRequest> requests;
  for (const auto& line : whole_log_lines(log_)) {
    if (line.empty()) continue;
    const auto entry = nlohmann::json::parse(line);
    requests.push_back(
        LoggedRequest{entry.at("method").get<std::string>(), entry.at("path").get<std::string>(),
                      text_or_none(entry.at("range")), text_or_none(entry.at("user_agent")),
                      text_or_none(entry.at("cookie")), entry.at("in_flight").get<int>(),
                      entry.at("client_port").get<int>()});
  }
  return requests;
}

std::vector<LoggedRequest> HttpsFileServer::requests_for(std::string_view path) const {
  std::vector<LoggedRequest> chosen;
  for (auto& request : requests()) {
    if (request.path == path) chosen.push_back(std::move(request));
  }
  return chosen;
}

void HttpsFileServer::clear_log() { write_file(log_, ""); }

}  // namespace velmoran::test
