/*
 * Runs site_server.py with certificates from one test authority that the whole process shares, and
 * changes its behaviour by replacing its script file through a rename. It also reads the server's
 * JSON-lines request log back into SiteRequest values. Text in the log carries each byte as a code
 * point below U+0100, so every method, target, header and body is turned back into raw bytes
 * before a test sees it.
 */
#include "site_server.h"

#include <cctype>
#include <stdexcept>

namespace velmoran::test {

namespace {

// tolower works on unsigned char values, so bytes above 0x7F never compare equal to another
// letter's case.
bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The log keeps bytes as code points below U+0100; this turns them back into bytes.
std::string bytes_from_latin1(const std::string& utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      bytes += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    } else {
      // Reached by any other lead byte, or by C2 or C3 as the last byte with nothing after it.
      throw std::runtime_error("site log holds a character beyond U+00FF");
    }
  }
  return bytes;
}

}  // namespace

const std::filesystem::path& shared_test_pki() {
  struct SharedPki {
    TempDir folder;
    SharedPki() { make_test_pki(folder.path()); }
  };
  // A function-local static is built once, on the first call, with initialisation safe across
  // threads; its TempDir is removed at process exit.
  static const SharedPki pki;
  return pki.folder.path();
}

// The pointer aims into `headers` and stays valid only while this request is unchanged and alive.
const std::string* SiteRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (same_ascii_case(field, name)) return &value;
  }
  return nullptr;
}

StandInSite::StandInSite(bool untrusted_certificate) {
  const std::filesystem::path& pki = shared_test_pki();
  roots_pem_ = read_file(pki / "ca.pem");
  const std::string prefix = untrusted_certificate ? "other-" : "";
  // The script must exist before the server starts, which is why server_ is a pointer that is
  // filled in afterwards.
  set_script(nlohmann::json::object());
  server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
      VELMORAN_TEST_PYTHON, support_file("site_server.py"),
      "--cert", (pki / (prefix + "server.pem")).string(),
      "--key", (pki / (prefix + "server.key")).string(),
      "--script", (folder_ / "script.json").string(),
      "--log", log_file().string()});
}

void StandInSite::set_script(const nlohmann::json& script) {
  // Written beside and renamed over, so the server never reads half a script.
  write_file(folder_ / "script.json.new", script.dump());
  std::filesystem::rename(folder_ / "script.json.new", folder_ / "script.json");
}

std::vector<SiteRequest> StandInSite::requests() const {
  std::vector<SiteRequest> requests;
  for (const auto& line : whole_log_lines(log_file())) {
    // whole_log_lines leaves out a last line that is still being written, so each line parsed here
    // is complete.
    const auto entry = nlohmann::json::parse(line);
    SiteRequest request{entry.at("method").get<std::string>(),
                          bytes_from_latin1(entry.at("target").get<std::string>()),
                          {},
                          bytes_from_latin1(entry.at("body").get<std::string>())};
    for (const auto& header : entry.at("headers")) {
      request.headers.emplace_back(bytes_from_latin1(header.at(0).get<std::string>()),
                                   bytes_from_latin1(header.at(1).get<std::string>()));
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

void StandInSite::clear_requests() {
  std::error_code ignored;
  // A log that is already missing is not an error.
  std::filesystem::remove(log_file(), ignored);
}

}  // namespace velmoran::test
