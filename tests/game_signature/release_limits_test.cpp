// The pauses and limits of the release build, as its subsystems receive them. The tests of the
// test build shorten every one of them, so only here does a changed release value show.
#include <gtest/gtest.h>

#include <chrono>

#include "main/build_config.h"
#include "main/subsystem_settings.h"

namespace velmoran::main {
namespace {

using namespace std::chrono_literals;

TEST(ReleaseLimits, AreTheFixedOnes) {
  const BuildConfig& config = build_config();
  const auto download = download_settings(config);
  const net::RetryPauses pauses{1s, 2s, 4s, 8s};
  EXPECT_EQ(download.retry_pauses, pauses);
  EXPECT_EQ(download.connect_timeout, 15s);
  EXPECT_EQ(download.read_timeout, 30s);
  EXPECT_EQ(sync_settings(config).manifest_request_limit, 60s);
  EXPECT_EQ(site_settings(config).request_timeout, 20s);
  EXPECT_EQ(secret_store_settings(config).deadline, 60s);
  EXPECT_EQ(config.progress_line_interval, 2s);
}

}  // namespace
}  // namespace velmoran::main
