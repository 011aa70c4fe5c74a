// The whole launchGame road for a player signed in on the stand-in site: the site certifies the
// launch's fresh key, the real JVM receives the private half and checks that it pairs with the
// key the site received, and the after-launch step gets the player's choice and the status.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "game/launch.h"
#include "launch_site.h"
#include "main/launch_action.h"
#include "net/download_client.h"
#include "site_fixture.h"
#include "site_server.h"

namespace velmoran::test {
namespace {

// The posted form value `public_key`, decoded (Base64 has "+", "/" and "=" escaped).
std::string posted_public_key(const StandInSite& site) {
  for (const auto& request : site.requests()) {
    std::smatch match;
    if (request.method == "POST" && request.target == "/api/launcher.php" &&
        std::regex_search(request.body, match, std::regex("public_key=([^&]*)"))) {
      std::string value = match[1];
      for (auto [escaped, plain] : {std::pair{"%2B", "+"}, {"%2F", "/"}, {"%3D", "="}}) {
        for (auto at = value.find(escaped); at != std::string::npos; at = value.find(escaped)) {
          value.replace(at, 3, plain);
        }
      }
      return value;
    }
  }
  return "<not posted>";
}

class LaunchAction : public ::testing::Test {
 protected:
  // The stand-in site and the build are shared; each case has its own session and settings.
  static void SetUpTestSuite() {
    ASSERT_TRUE(net::init_network());
    site_ = std::make_unique<StandInSite>();
    build_ = std::make_unique<LaunchBuild>();
  }
  static void TearDownTestSuite() {
    build_.reset();
    site_.reset();
  }
  void SetUp() override { site_->clear_requests(); }

  Result<nlohmann::json> launch() {
    return main::launch_game_action(
        session_, [this] { return preferences_; }, launch_site_.game(),
        launch_site_.sync_settings(),
        [this](std::string_view after_launch, const game::GameStatus& started) {
          after_launch_seen_ = std::string(after_launch);
          return game::game_status_to_value(started);
        });
  }

  static inline std::unique_ptr<StandInSite> site_;
  static inline std::unique_ptr<LaunchBuild> build_;
  auth::SiteSessionLock session_{auth::fresh_session(*site_)};
  LaunchSite launch_site_{*build_};
  Preferences preferences_{0, "keep", Mods{false, false, false}};
  std::optional<std::string> after_launch_seen_;
};

TEST_F(LaunchAction, ASignedInPlayersLaunchStartsTheGameWithTheCertifiedKey) {
  auth::sign_in_with_form(session_.hold().session());
  launch_site_.control({0, "", true, "signed in", std::nullopt});

  const auto answered = launch();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->at("phase"), "running");
  EXPECT_EQ(after_launch_seen_, "keep");

  const std::string public_key = posted_public_key(*site_);
  EXPECT_EQ(public_key.size(), 44u) << public_key;
  launch_site_.expect_public_key(public_key);
  launch_site_.let_game_go();
  EXPECT_EQ(wait_while_phase(*launch_site_.game().status, game::GamePhase::running).phase,
            game::GamePhase::ready);
  const auto report = launch_site_.report();
  EXPECT_EQ(report.key_check, "matches");
  ASSERT_GE(report.command_line.size(), 15u);
  EXPECT_EQ(report.command_line[13], "Steve_01");  // --username, as the site page names him
}

TEST_F(LaunchAction, ASignedOutPlayerGetsTheSignInMessageAndNoGame) {
  launch_site_.control({0, "", false, "never", std::nullopt});
  EXPECT_EQ(launch(), std::unexpected(std::string("Для запуска войди в аккаунт Velmoran.")));
  EXPECT_FALSE(after_launch_seen_.has_value());
  EXPECT_EQ(launch_site_.game().status->snapshot().phase, game::GamePhase::missing);
}

}  // namespace
}  // namespace velmoran::test
