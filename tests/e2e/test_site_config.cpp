// The compiled-in values of velmoran-launcher-testsite, the test build of the launcher: the same
// program as the release, pointed at a site on loopback. Test servers bind port 0, so the
// address, the trusted roots and the updater key can only be known when the program starts;
// this file alone, which only the test build links, takes them from the environment:
//
//   VELMORAN_TEST_SITE_BASE_URL   https root of the test site, scheme and host[:port] only
//   VELMORAN_TEST_TRUSTED_ROOTS   path of a PEM file with the test authority's root
//   VELMORAN_TEST_UPDATER_PUBKEY  Base64 of the minisign public key file (152 characters)
//   VELMORAN_TEST_RETRY_PAUSES_MS optional: the four pauses between download attempts in
//                                 milliseconds, comma-separated ("10,10,10,10")
//   VELMORAN_TEST_HAND_OVER_LIMIT_MS optional: how long a second start waits for the running
//                                 copy's answer, in milliseconds
//   VELMORAN_TEST_SITE_LIMIT_MS, VELMORAN_TEST_STALL_LIMIT_MS, VELMORAN_TEST_MANIFEST_LIMIT_MS,
//   VELMORAN_TEST_KEYRING_DEADLINE_MS, VELMORAN_TEST_PROGRESS_INTERVAL_MS
//                                 optional, each a millisecond count: the limit of one site
//                                 request, of a build download's wait for data, of one manifest
//                                 request and of one keyring call, and the time between two
//                                 progress lines of the prepare mode
//
// Without the optional values the test build keeps the release's pauses and limits.
//
// The configuration text is config/launcher.json filled in the way the release build's CMake
// step fills it. A missing or malformed value ends the program with status 2 before any mode
// runs, so a test never silently talks to the real site.
//
// build_config() is first called on the main thread before anything else starts; its values
// are immutable afterwards.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "main/build_config.h"

// The template text, embedded byte for byte and followed by one NUL. The assembler comment
// carries the template's digest, so a new template is new source text for a compiler cache.
asm("# configuration template: sha256 " VELMORAN_CONFIG_TEMPLATE_SHA256 "\n"
    ".section .rodata\n"
    ".balign 16\n"
    "velmoran_test_config_template_begin:\n"
    ".incbin \"" VELMORAN_CONFIG_TEMPLATE_FILE "\"\n"
    "velmoran_test_config_template_end:\n"
    ".byte 0\n"
    ".previous\n");
extern "C" const char velmoran_test_config_template_begin[];
extern "C" const char velmoran_test_config_template_end[];

namespace velmoran::main {
namespace {

// A test build of a following release (velmoran-launcher-testsite-next) names its version.
#ifdef VELMORAN_TEST_VERSION
constexpr std::string_view TEST_BUILD_VERSION = VELMORAN_TEST_VERSION;
#else
constexpr std::string_view TEST_BUILD_VERSION = PRODUCT_VERSION;
#endif

[[noreturn]] void refuse(const std::string& why) {
  const std::string line = "velmoran-launcher-testsite: " + why + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

std::string variable(const char* name, const std::regex& form, const char* form_text) {
  const char* value = std::getenv(name);
  if (value == nullptr) refuse(std::string(name) + " is not set");
  if (!std::regex_match(value, form)) refuse(std::string(name) + " must be " + form_text);
  return value;
}

std::string read_pem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    refuse("VELMORAN_TEST_TRUSTED_ROOTS: " + path + " is not a readable PEM certificate file");
  }
  return text.str();
}

// Replaces every @NAME@ by its value, as configure_file(@ONLY) does. A placeholder this build
// does not know would be left empty by CMake; here it stops the program, so the test build
// cannot quietly drift from the release when the template grows a value.
std::string fill_template(std::string_view text, const std::map<std::string, std::string>& values) {
  static const std::regex placeholder("@([A-Za-z0-9_]+)@");
  std::string out;
  auto position = text.begin();
  for (std::regex_iterator<std::string_view::const_iterator> match(text.begin(), text.end(),
                                                                    placeholder), end;
       match != end; ++match) {
    const auto found = values.find((*match)[1].str());
    if (found == values.end()) {
      refuse("the configuration template uses " + match->str() + ", which this build does not fill");
    }
    out.append(position, (*match)[0].first);
    out += found->second;
    position = (*match)[0].second;
  }
  out.append(position, text.end());
  return out;
}

struct TestSiteValues {
  std::string site_base_url;
  std::string trusted_roots_pem;
  std::string updater_pubkey;
  std::string config_text;
  std::array<std::chrono::milliseconds, 4> retry_pauses = main::BuildConfig{}.download_retry_pauses;
  std::chrono::milliseconds hand_over_limit = main::BuildConfig{}.hand_over_limit;
  std::chrono::milliseconds site_request_limit = main::BuildConfig{}.site_request_limit;
  std::chrono::milliseconds download_stall_limit = main::BuildConfig{}.download_stall_limit;
  std::chrono::milliseconds manifest_request_limit = main::BuildConfig{}.manifest_request_limit;
  std::chrono::milliseconds keyring_deadline = main::BuildConfig{}.keyring_deadline;
  std::chrono::milliseconds progress_line_interval = main::BuildConfig{}.progress_line_interval;
};

// An optional limit: `limit` stays as it is when the variable is not set.
void read_limit(const char* name, std::chrono::milliseconds& limit) {
  if (std::getenv(name) == nullptr) return;
  const std::string text =
      variable(name, std::regex(R"([1-9]\d{0,6})"), "a millisecond count from 1 to 9999999");
  limit = std::chrono::milliseconds(std::stoi(text));
}

std::array<std::chrono::milliseconds, 4> read_retry_pauses(const char* name) {
  std::array<std::chrono::milliseconds, 4> pauses{};
  const std::string text = variable(name, std::regex(R"(\d{1,6}(,\d{1,6}){3})"),
                                    "four comma-separated millisecond counts");
  std::size_t position = 0;
  for (auto& pause : pauses) {
    const std::size_t comma = text.find(',', position);
    pause = std::chrono::milliseconds(std::stoi(text.substr(position, comma - position)));
    position = comma + 1;
  }
  return pauses;
}

TestSiteValues load_values() {
  TestSiteValues values;
  // The same forms the release build's CMake step demands of its cache settings.
  values.site_base_url = variable("VELMORAN_TEST_SITE_BASE_URL",
                                  std::regex(R"(https://[^/"\\ \t\r\n]+)"),
                                  "an https address of scheme and host only");
  values.updater_pubkey = variable("VELMORAN_TEST_UPDATER_PUBKEY",
                                   std::regex("[A-Za-z0-9+/]{150}[A-Za-z0-9+/=]{2}"),
                                   "152 characters of Base64");
  values.trusted_roots_pem = read_pem(
      variable("VELMORAN_TEST_TRUSTED_ROOTS", std::regex(".+"), "the path of a PEM file"));
  const std::string_view template_text(
      velmoran_test_config_template_begin,
      static_cast<std::size_t>(velmoran_test_config_template_end -
                               velmoran_test_config_template_begin));
  if (std::getenv("VELMORAN_TEST_RETRY_PAUSES_MS") != nullptr) {
    values.retry_pauses = read_retry_pauses("VELMORAN_TEST_RETRY_PAUSES_MS");
  }
  read_limit("VELMORAN_TEST_SITE_LIMIT_MS", values.site_request_limit);
  read_limit("VELMORAN_TEST_STALL_LIMIT_MS", values.download_stall_limit);
  read_limit("VELMORAN_TEST_MANIFEST_LIMIT_MS", values.manifest_request_limit);
  read_limit("VELMORAN_TEST_KEYRING_DEADLINE_MS", values.keyring_deadline);
  read_limit("VELMORAN_TEST_HAND_OVER_LIMIT_MS", values.hand_over_limit);
  read_limit("VELMORAN_TEST_PROGRESS_INTERVAL_MS", values.progress_line_interval);
  values.config_text = fill_template(template_text,
                                     {{"VELMORAN_SITE_BASE_URL", values.site_base_url},
                                      {"VELMORAN_UPDATER_PUBKEY", values.updater_pubkey}});
  return values;
}

}  // namespace

const BuildConfig& build_config() {
  static const TestSiteValues values = load_values();
  static const BuildConfig config{
      .site_base_url = values.site_base_url,
      .trusted_roots_pem = values.trusted_roots_pem,
      .config_text = values.config_text,
      .download_retry_pauses = values.retry_pauses,
      .site_request_limit = values.site_request_limit,
      .download_stall_limit = values.download_stall_limit,
      .manifest_request_limit = values.manifest_request_limit,
      .keyring_deadline = values.keyring_deadline,
      .page_assets = &shell::embedded_asset_table(),
      .hand_over_limit = values.hand_over_limit,
      .progress_line_interval = values.progress_line_interval,
      .allow_automation = true,
      .version = TEST_BUILD_VERSION,
  };
  return config;
}

}  // namespace velmoran::main
