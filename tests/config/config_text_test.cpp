// The configuration text as the release build carries it, and the values taken from it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/site_addresses.h"
#include "child_process.h"
#include "common/base64.h"
#include "common/json_reader.h"
#include "crypto/minisign.h"
#include "common/app_config.h"
#include "main/build_config.h"
#include "common/identity.h"
#include "temp_dir.h"

namespace velmoran::main {
namespace {

// Every test reads the same text carried by the build. parsed_text parses it afresh on each call.
const std::string_view TEXT = build_config().config_text;

json::Value parsed_text() { return json::parse(TEXT).value(); }

// The member at `path` (object names), failing the test when a level is missing.
const json::Value& member(const json::Value& root, std::vector<std::string> path) {
  const json::Value* current = &root;
  for (const auto& name : path) {
    const json::Value* found = nullptr;
    for (const auto& [key, value] : current->get<json::Object>()) {
      if (key == name) found = &value;
    }
    if (found == nullptr) throw std::runtime_error("no member " + name);
    current = found;
  }
  return *current;
}

// Names come out in the order the object holds them, which MembersInOrder relies on to check
// declaration order.
std::vector<std::string> member_names(const json::Value& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.get<json::Object>()) names.push_back(key);
  return names;
}

// The parsed root lives only inside this call, so the member's text is returned as a copy.
std::string text_at(std::vector<std::string> path) {
  const auto root = parsed_text();
  return member(root, std::move(path)).get<std::string>();
}

// Each placeholder must appear exactly once in launcher.json. It is replaced by this build's
// setting, and the whole result must equal the carried text.
TEST(ConfigText, IsTheSourceWithThisBuildsSettingsFilledIn) {
  std::string expected = test::read_file(VELMORAN_CONFIG_SOURCE_DIR "/launcher.json");
  for (const auto& [placeholder, value] :
       {std::pair<std::string, std::string>{"@VELMORAN_SITE_BASE_URL@",
                                            VELMORAN_RELEASE_SITE_BASE_URL},
        {"@VELMORAN_UPDATER_PUBKEY@", VELMORAN_RELEASE_UPDATER_PUBKEY}}) {
    const auto at = expected.find(placeholder);
    ASSERT_NE(at, std::string::npos) << placeholder;
    expected.replace(at, placeholder.size(), value);
    EXPECT_EQ(expected.find(placeholder), std::string::npos) << placeholder << " twice";
  }
  EXPECT_EQ(TEXT, expected);
}

TEST(ConfigText, IsWrittenInTheHouseForm) {
  ASSERT_TRUE(TEXT.ends_with("}\n"));
  EXPECT_EQ(TEXT.find('\r'), std::string::npos);
  EXPECT_EQ(TEXT.find('\t'), std::string::npos);
  // Two-space indentation, one member or element a line, declaration order kept: exactly the
  // pretty print of its own content.
  const auto content = nlohmann::ordered_json::parse(TEXT);
  EXPECT_EQ(TEXT, content.dump(2) + "\n");
}

// An empty path names the root object.
TEST(ConfigText, MembersInOrder) {
  const auto root = parsed_text();
  struct Row {
    std::vector<std::string> path;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {{}, {"$schema", "productName", "version", "identifier", "build", "app", "bundle",
            "plugins"}},
      {{"build"}, {"frontendDist"}},
      {{"app"}, {"globalApi", "windows", "security"}},
      {{"app", "security"}, {"csp"}},
      {{"bundle"}, {"active", "targets", "icon", "windows", "linux", "createUpdaterArtifacts"}},
      {{"bundle", "windows"}, {"webviewInstallMode", "nsis"}},
      {{"bundle", "linux", "deb"}, {"depends"}},
      {{"plugins"}, {"updater"}},
      {{"plugins", "updater"}, {"endpoints", "pubkey", "windows"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(member_names(member(root, row.path)), row.names) << testing::PrintToString(row.path);
  }
}

// The installer build reads these alone; nothing at run time would notice a wrong one.
TEST(ConfigText, InstallerSettings) {
  // Each value is compared as parsed JSON, so its spacing and line breaks in the rows do not
  // matter. An unknown pointer makes at() throw, which fails the test.
  const auto root = nlohmann::json::parse(TEXT);
  struct Row {
    const char* pointer;
    const char* value;  // JSON
  };
  const Row rows[] = {
      {"/bundle/active", "true"},
      {"/bundle/targets", R"(["nsis", "deb", "rpm", "appimage"])"},
      {"/bundle/icon", R"(["../src/assets/logo.png", "../src/assets/logo.ico"])"},
      {"/bundle/windows/webviewInstallMode", R"({"type": "downloadBootstrapper", "silent": true})"},
      {"/bundle/windows/nsis",
       R"({"installMode": "currentUser", "languages": ["Russian", "English"],
           "displayLanguageSelector": false})"},
      {"/bundle/linux/deb/depends", R"(["libwebkit2gtk-4.1-0", "libgtk-3-0"])"},
      {"/bundle/createUpdaterArtifacts", "true"},
      {"/build/frontendDist", R"("../src")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(root.at(nlohmann::json::json_pointer(row.pointer)), nlohmann::json::parse(row.value))
        << row.pointer;
  }
}

// The editing schema names the same top-level members, so the two cannot drift apart.
TEST(ConfigText, SchemaRequiresTheMembersTheTextHas) {
  // The schema's required list must equal the text's top-level names, in the same order.
  const auto schema =
      nlohmann::ordered_json::parse(test::read_file(VELMORAN_CONFIG_SOURCE_DIR "/launcher.schema.json"));
  const auto root = parsed_text();
  EXPECT_EQ(schema["required"].get<std::vector<std::string>>(), member_names(root));
  EXPECT_EQ(text_at({"$schema"}), "./launcher.schema.json");
}

TEST(ConfigText, IdentityConstantsAreTheTextsValues) {
  EXPECT_EQ(PRODUCT_NAME, text_at({"productName"}));
  EXPECT_EQ(PRODUCT_VERSION, text_at({"version"}));
  EXPECT_EQ(APP_IDENTIFIER, text_at({"identifier"}));
  EXPECT_EQ(DOWNLOAD_USER_AGENT, "Velmoran-Launcher/" + text_at({"version"}));
  EXPECT_EQ(CONTENT_SECURITY_POLICY, text_at({"app", "security", "csp"}));

  // The executable answers the same identity.
  test::ChildOptions options;
  options.arguments = {VELMORAN_LAUNCHER_EXE, "--version"};
  test::TempDir home;
  // HOME points at a fresh empty directory for the run.
  options.environment = test::base_environment({{"HOME", home.path().string()}});
  const auto result = test::run_child(VELMORAN_LAUNCHER_EXE, options);
  // "--version" must print the product name, a space, the version and a newline.
  EXPECT_EQ(result.out, text_at({"productName"}) + " " + text_at({"version"}) + "\n");
}

TEST(ConfigText, ContentSecurityPolicy) {
  const std::vector<std::string> directives = {
      "default-src 'self'", "script-src 'self'", "style-src 'self'",
      "font-src 'self'",    "img-src 'self' data:", "connect-src 'none'",
      "object-src 'none'",  "base-uri 'none'",   "form-action 'none'"};
  std::vector<std::string> found;
  // Splits on "; " the way cookies_sent does, so the directives and their order are both checked.
  std::string_view rest = CONTENT_SECURITY_POLICY;
  for (auto at = rest.find("; "); !rest.empty(); at = rest.find("; ")) {
    found.emplace_back(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 2);
  }
  EXPECT_EQ(found, directives);
}

TEST(ConfigText, UpdaterKeyIsTheBuildSettingAndAMinisignKey) {
  const std::string key = text_at({"plugins", "updater", "pubkey"});
  EXPECT_EQ(key, VELMORAN_RELEASE_UPDATER_PUBKEY);
  // 152 base64 characters are 38 groups of three bytes, 114 in all, and the one byte of padding
  // leaves 113.
  ASSERT_EQ(key.size(), 152u);
  EXPECT_EQ(read_updater_pubkey(TEXT).value(), key);

  // 113 bytes: a 55-character comment that ends with the key id, then the key line.
  const auto file = base64_decode(key).value();
  ASSERT_EQ(file.size(), 113u);
  const auto parsed = crypto::read_minisign_public_key(file);
  ASSERT_TRUE(parsed);
  const auto comment = file.substr(0, file.find('\n'));
  EXPECT_EQ(comment.size(), 55u);
  std::string key_id_hex;
  // The key id is written from its last byte to its first, each byte as two uppercase hex digits,
  // and it must be the comment's last word.
  for (auto it = parsed->key_id.rbegin(); it != parsed->key_id.rend(); ++it) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    key_id_hex += DIGITS[*it >> 4];
    key_id_hex += DIGITS[*it & 15];
  }
  EXPECT_TRUE(comment.ends_with(" " + key_id_hex)) << comment;
}

TEST(ConfigText, UpdaterConfig) {
  // The only endpoint must be the update manifest address built from this build's site base URL.
  const auto config = read_updater_config(TEXT);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->endpoints,
            std::vector<std::string>{update_manifest_url(build_config().site_base_url)});
  EXPECT_EQ(config->pubkey, VELMORAN_RELEASE_UPDATER_PUBKEY);
  EXPECT_EQ(text_at({"plugins", "updater", "windows", "installMode"}), "passive");

  struct Row {
    const char* what;
    std::string text;
    bool readable;
  };
  // Text that does not parse, missing endpoints or key, endpoints that are not a list of strings,
  // or an updater that is not an object all make the config unreadable.
  const Row rows[] = {
      {"one endpoint and a key",
       R"({"plugins": {"updater": {"endpoints": ["https://a.example/u.json"], "pubkey": "k"}}})",
       true},
      {"not JSON", R"({"plugins": )", false},
      {"no endpoints", R"({"plugins": {"updater": {"pubkey": "k"}}})", false},
      {"endpoints not a list",
       R"({"plugins": {"updater": {"endpoints": "https://a.example/u.json", "pubkey": "k"}}})",
       false},
      {"an endpoint that is not text",
       R"({"plugins": {"updater": {"endpoints": [1], "pubkey": "k"}}})", false},
      {"no key", R"({"plugins": {"updater": {"endpoints": []}}})", false},
      {"updater not an object", R"({"plugins": {"updater": []}})", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(read_updater_config(row.text).has_value(), row.readable) << row.what;
  }
}

}  // namespace
}  // namespace velmoran::main
