// The test build's configuration text must be the release one with only the site address and
// the updater key changed; otherwise the end-to-end tests would run a program the players never
// get. This binary links the test build's configuration, so it sets that build's variables
// itself before the first look.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/app_config.h"
#include "main/build_config.h"
#include "temp_dir.h"

namespace velmoran::test {
namespace {

std::string replaced_everywhere(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(TestBuildConfiguration, IsTheReleaseTextWithTheTestSiteFilledIn) {
  TempDir folder;
  const std::string roots = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  write_file(folder / "roots.pem", roots);
  const std::string site = "https://127.0.0.1:4443";
  const std::string key(150, 'K');
  setenv("VELMORAN_TEST_SITE_BASE_URL", site.c_str(), 1);
  setenv("VELMORAN_TEST_UPDATER_PUBKEY", (key + "==").c_str(), 1);
  setenv("VELMORAN_TEST_TRUSTED_ROOTS", (folder / "roots.pem").c_str(), 1);

  const main::BuildConfig& config = main::build_config();
  EXPECT_EQ(config.site_base_url, site);
  EXPECT_EQ(read_updater_pubkey(config.config_text).value(), key + "==");
  EXPECT_EQ(config.trusted_roots_pem, roots);

  std::string release = read_file(VELMORAN_RELEASE_CONFIG_TEXT);
  ASSERT_NE(release.find(VELMORAN_RELEASE_SITE_BASE_URL), std::string::npos);
  ASSERT_NE(release.find(VELMORAN_RELEASE_UPDATER_PUBKEY), std::string::npos);
  release = replaced_everywhere(release, VELMORAN_RELEASE_SITE_BASE_URL, site);
  release = replaced_everywhere(release, VELMORAN_RELEASE_UPDATER_PUBKEY, key + "==");
  EXPECT_EQ(config.config_text, release);
}

}  // namespace
}  // namespace velmoran::test
