// The updater as the release build sets it up: its endpoint on the site, the key of the
// configuration text and the running version.
#include <gtest/gtest.h>

#include "common/identity.h"
#include "common/site_addresses.h"
#include "main/build_config.h"
#include "main/subsystem_settings.h"
#include "updates/updater.h"

namespace velmoran::updates {
namespace {

TEST(ReleaseUpdaterSettings, ComeFromTheConfigurationText) {
  const auto& config = main::build_config();
  const auto settings = main::updater_settings(config);
  EXPECT_EQ(settings.endpoint, update_manifest_url(config.site_base_url));
  EXPECT_EQ(settings.pubkey_base64, VELMORAN_RELEASE_UPDATER_PUBKEY);
  EXPECT_EQ(settings.current_version, PRODUCT_VERSION);
  EXPECT_EQ(settings.platform, LINUX_PLATFORM);
  EXPECT_EQ(settings.manifest_limit, std::chrono::seconds(120));
  EXPECT_EQ(settings.stall_limit, std::chrono::seconds(60));
  EXPECT_TRUE(settings.trusted_roots_pem == config.trusted_roots_pem);
  // The shipped key and version are ones the updater can be set up with.
  EXPECT_TRUE(Updater::create(settings).has_value());
}

}  // namespace
}  // namespace velmoran::updates
