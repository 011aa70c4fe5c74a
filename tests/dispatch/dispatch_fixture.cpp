#include "dispatch_fixture.h"

#include "auth/site_session.h"
#include "common/identity.h"
#include "common/json_reader.h"
#include "game/game_context.h"
#include "main/settings.h"
#include "net/download_client.h"

namespace velmoran::main::test {

using namespace std::chrono_literals;

namespace {

constexpr uint64_t EIGHT_GIB = 8ull << 30;

}  // namespace

DispatchFixture::DispatchFixture() {
  site_.set_script(nlohmann::json::object());
  site_.clear_requests();
  EXPECT_TRUE(net::init_network());
  const auto folder = settings_folder();
  auto context = load_launcher_context(folder, EIGHT_GIB);
  EXPECT_TRUE(context.has_value());
  net::DownloadSettings downloads;
  downloads.user_agent = "dispatch-test";
  downloads.trusted_roots_pem = site_.trusted_roots_pem();
  downloads.retry_pauses = {1ms, 1ms, 1ms, 1ms};
  auto game_context = game::create_game_context(folder, downloads);
  EXPECT_TRUE(game_context.has_value());
  const auth::SiteSettings site{site_.base_url(), site_.trusted_roots_pem(), 20s};
  auto session = auth::create_site_session(site);
  EXPECT_TRUE(session.has_value());
  game::SyncSettings sync;
  sync.manifest_url = site_.base_url() + "/missing/manifest.json";
  sync.signature_url = site_.base_url() + "/missing/manifest.json.minisig";
  // A credential store that cannot be reached: the remembered-password actions answer their
  // own messages, which is all the dispatcher needs to show it routed them.
  credentials::RememberedCredentials remembered([] { return nullptr; }, folder);
  state_ = std::make_unique<LauncherState>(folder, std::move(*game_context), std::move(*context),
                                           std::move(*session), site,
                                           auth::CredentialJobs::start().value(),
                                           std::move(remembered),
                                           std::move(sync));
  // The set-up gives the state this program's version with the updater's settings.
  state_->updater.current_version = std::string(PRODUCT_VERSION);
}

Result<nlohmann::json> DispatchFixture::call(std::string_view action,
                                             std::string_view input_json,
                                             CommandCaller caller) {
  const auto input = json::parse(input_json);
  EXPECT_TRUE(input.has_value()) << input_json;
  return launcher_command(*state_, caller, CommandPorts{window_, opener_}, action,
                          input.value_or(json::Value()));
}

}  // namespace velmoran::main::test
