// The test build itself: it is the release program, and it refuses to run at all unless it has
// been told where its test site is, so that no test can reach the real site by accident.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "child_process.h"
#include "minisign_tool.h"
#include "temp_dir.h"
#include "testsite.h"

namespace velmoran::test {
namespace {

namespace fs = std::filesystem;

// The test build reads its roots before it does anything else, and these cases end before any
// connection: one self-signed certificate is all the authority they need.
void make_root_certificate(const fs::path& folder) {
  // openssl writes its key and certificate into this folder, so it must exist first.
  fs::create_directories(folder);
  ChildOptions options;
  // A self-signed P-256 certificate, valid for two days, with an unencrypted key (-nodes). Only
  // ca.pem is used by address().
  options.arguments = {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                       "-subj", "/CN=Velmoran Test Root",
                       "-keyout", (folder / "ca.key").string(),
                       "-out", (folder / "ca.pem").string()};
  options.environment = base_environment();
  const auto made = run_child(options.arguments.front(), options);
  // A failure here throws out of SetUpTestSuite, so no case runs without a root.
  if (made.exit_status != 0) throw std::runtime_error("openssl failed: " + made.err);
}

class TestBuild : public ::testing::Test {
 protected:
  // The root and the minisign key are made once for the whole suite. TearDownTestSuite deletes the
  // key before the folder that holds its files.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    make_root_certificate(folder_->path() / "pki");
    key_ = new MinisignTestKey(make_minisign_key(folder_->path(), "site"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete folder_;
  }

  TestSiteAddress address() const {
    // Port 9 on loopback only has to pass the form check, because these cases end before any
    // connection is made.
    return {"https://127.0.0.1:9", folder_->path() / "pki/ca.pem", key_->public_key_base64};
  }

  // Each case gets a fresh HOME. The cases check that it is still empty afterwards, which shows
  // the program wrote no files.
  TempDir home;
  static inline TempDir* folder_ = nullptr;
  static inline MinisignTestKey* key_ = nullptr;
};

TEST_F(TestBuild, AnswersItsVersionLikeTheRelease) {
  // --version comes first and is answered alone: the prepare mode does not run, and HOME stays
  // empty.
  const auto result = run_testsite({"--version", "--prepare-minigame"},
                                   testsite_environment(home.path(), address()));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "Velmoran Launcher 0.4.12\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(TestBuild, RefusesToStartWithoutAUsableTestSite) {
  const auto good = testsite_environment(home.path(), address());
  // This file has no "-----BEGIN CERTIFICATE-----" line, so read_pem refuses it although it can be
  // read.
  test::write_file(folder_->path() / "not-pem.txt", "just text\n");
  struct Row {
    const char* variable;
    std::optional<std::string> value;  // none: the variable is not set
    const char* complaint;
  };
  // The URL rows fail the https, host-only form: wrong scheme, a trailing slash, an empty host and
  // a quote. substr(1) leaves 151 key characters. Putting a quote in front brings the length back
  // to 152 but adds a character outside Base64.
  const Row rows[] = {
      {"VELMORAN_TEST_SITE_BASE_URL", std::nullopt, "VELMORAN_TEST_SITE_BASE_URL is not set"},
      {"VELMORAN_TEST_SITE_BASE_URL", "http://127.0.0.1:9", "VELMORAN_TEST_SITE_BASE_URL must be"},
      {"VELMORAN_TEST_SITE_BASE_URL", "https://127.0.0.1:9/", "VELMORAN_TEST_SITE_BASE_URL must be"},
      {"VELMORAN_TEST_SITE_BASE_URL", "https://", "VELMORAN_TEST_SITE_BASE_URL must be"},
      {"VELMORAN_TEST_SITE_BASE_URL", "https://a\"b", "VELMORAN_TEST_SITE_BASE_URL must be"},
      {"VELMORAN_TEST_UPDATER_PUBKEY", std::nullopt, "VELMORAN_TEST_UPDATER_PUBKEY is not set"},
      {"VELMORAN_TEST_UPDATER_PUBKEY", key_->public_key_base64.substr(1),
       "VELMORAN_TEST_UPDATER_PUBKEY must be"},
      {"VELMORAN_TEST_UPDATER_PUBKEY", "\"" + key_->public_key_base64.substr(1),
       "VELMORAN_TEST_UPDATER_PUBKEY must be"},
      {"VELMORAN_TEST_TRUSTED_ROOTS", std::nullopt, "VELMORAN_TEST_TRUSTED_ROOTS is not set"},
      {"VELMORAN_TEST_TRUSTED_ROOTS", (folder_->path() / "absent.pem").string(),
       "is not a readable PEM certificate file"},
      {"VELMORAN_TEST_TRUSTED_ROOTS", (folder_->path() / "not-pem.txt").string(),
       "is not a readable PEM certificate file"},
  };
  for (const auto& row : rows) {
    // Each row starts from the good environment, so exactly one variable differs.
    auto environment = good;
    if (row.value) {
      environment[row.variable] = *row.value;
    } else {
      environment.erase(row.variable);
    }
    // Both modes must refuse, which shows the check runs before any mode, even --version.
    for (const char* mode : {"--version", "--prepare-minigame"}) {
      SCOPED_TRACE(std::string(row.variable) + " = " + row.value.value_or("(unset)") + ", " + mode);
      const auto result = run_testsite({mode}, environment);
      // Status 2 with empty standard output is how refuse ends the program.
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(result.err.starts_with("velmoran-launcher-testsite: ")) << result.err;
      EXPECT_NE(result.err.find(row.complaint), std::string::npos) << result.err;
      EXPECT_TRUE(fs::is_empty(home.path()));
    }
  }
}

}  // namespace
}  // namespace velmoran::test
