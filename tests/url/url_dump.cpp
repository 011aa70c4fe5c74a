// Prints, for each case of a case file, what our parser makes of it as one JSON line, in the
// shape of a browser URL object, so that a script can hold it against the browser engine's own
// answers. Case file: one JSON array [input] or [input, base] a line; blank lines and lines
// starting with "//" are skipped.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

nlohmann::json describe(const velmoran::url::Url& url) {
  auto reparsed = velmoran::url::parse(url.href());
  return {
      {"href", url.href()},
      {"origin", url.origin()},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", url.host_port()},
      {"hostname", url.hostname()},
      {"port", url.port ? std::to_string(*url.port) : ""},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
      {"reparsed", reparsed ? reparsed->href() : "failure"},
  };
}

nlohmann::json run_case(const nlohmann::json& row) {
  std::string input = row.at(0).get<std::string>();
  std::optional<velmoran::url::Url> base;
  if (row.size() > 1) {
    base = velmoran::url::parse(row.at(1).get<std::string>());
    if (!base) return "failure";
  }
  auto url = velmoran::url::parse(input, base ? &*base : nullptr);
  return url ? describe(*url) : nlohmann::json("failure");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: url_dump CASES.json\n";
    return 2;
  }
  std::ifstream file(argv[1]);
  if (!file) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line.starts_with("//")) continue;
    nlohmann::json answer = run_case(nlohmann::json::parse(line));
    std::cout << answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
