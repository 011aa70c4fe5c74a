// The update actions against a real HTTPS endpoint on loopback (with an authority made by the
// test) serving releases made by the release tool with real minisign keys.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "game_download/loopback_port.h"
#include "https_file_server.h"
#include "minisign_tool.h"
#include "net/download_client.h"
#include "server_process.h"
#include "temp_dir.h"
#include "update_support.h"
#include "updates/update_actions.h"

namespace velmoran::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The route the manifest is served at; settings() points the endpoint here, and requests() counts
// against this same path to tell how often the updater asked.
const std::string MANIFEST_PATH = "/downloads/launcher/latest.json";
// The version the updater is told it runs; every release is compared against it, so 0.4.12 and
// anything at or below it count as nothing newer.
const std::string RUNNING_VERSION = "0.4.12";

// Turns either outcome into one string so a single EXPECT_EQ covers both: the compact JSON dump on
// success, the error text on failure (which the cases compare with CHECK_FAILED, DOWNLOAD_FAILED
// and the like).
std::string answer_text(const Result<json>& answer) {
  return answer ? answer->dump() : answer.error();
}

// The answer for a newer release, e.g. found("0.4.13") gives
// {"supported":true,"version":"0.4.13"}; nlohmann sorts object keys, so "supported" always comes
// first.
std::string found(const std::string& version) {
  return json{{"supported", true}, {"version", version}}.dump();
}
// Written out by hand, so it must match the compact dump exactly: same key order, no spaces, a
// JSON null for the version.
const std::string NOTHING_NEWER = R"({"supported":true,"version":null})";

// How a test changes a release before serving it; every member left out serves it as made.
struct Publish {
  std::optional<json> manifest{};             // the tool's latest.json when none
  json manifest_steps = json::array();        // its file served plainly when empty
  std::optional<std::string> package_bytes{};  // the signed package when none
  // Server steps for the package route, in the same form as manifest_steps, e.g. hold_until, a
  // stall or a 404 status; empty serves the package plainly.
  json package_steps = json::array();
};

// Every case shares one HTTPS server, one pair of keys and the releases already made, so the
// fixture keeps them static for the whole suite instead of per case.
class UpdateActions : public ::testing::Test {
 protected:
  // The network layer is set up before Shared, whose server and keys need it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(net::init_network());
    // Shared must exist before make_releases, because make_release reads its folder, keys and
    // server URL.
    shared_ = std::make_unique<Shared>();
    // Every release the cases serve, made side by side: each is a run of the release tool and
    // of minisign, which one after the other took seconds.
    make_releases({{"0.4.13", false}, {"0.4.13", true}, {"0.5.0", false}, {"0.5.0-beta.1", false},
                   {"0.4.12", false}, {"0.4.11", false}, {"0.4.12-rc.1", false},
                   {"0.4.12+linux.2", false}, {"0.1.0", false}});
  }
  // Ends the server and removes the folder once all cases have run.
  static void TearDownTestSuite() { shared_.reset(); }

  // Members are built in declaration order, so folder comes first and already exists when the PKI
  // and the two key pairs are made inside it.
  struct Shared {
    Shared()
        : server(test::make_test_pki(folder / "pki"), folder / "pki"),
          key(test::make_minisign_key(folder / "keys", "updater")),
          other_key(test::make_minisign_key(folder / "keys", "other")) {}
    test::TempDir folder;
    test::HttpsFileServer server;
    test::MinisignTestKey key;
    test::MinisignTestKey other_key;
    // Keyed by release_id, so a version signed by the other key is kept apart from the same
    // version signed by the suite key.
    std::map<std::string, test::MadeRelease> releases;
    // Counts served files so each file_with call writes a fresh name and never overwrites a file a
    // route may still serve.
    int files = 0;
  };

  static test::HttpsFileServer& server() { return shared_->server; }
  static const fs::path& folder() { return shared_->folder.path(); }

  // Settings for the loopback server: the suite's key, the running version and the test CA as the
  // only root; fields not set here, such as max_package_bytes and stall_limit, keep their
  // defaults.
  static UpdaterSettings settings() {
    UpdaterSettings settings;
    settings.endpoint = server().url(MANIFEST_PATH);
    settings.pubkey_base64 = shared_->key.public_key_base64;
    settings.current_version = RUNNING_VERSION;
    settings.trusted_roots_pem = test::read_file(folder() / "pki/ca.pem");
    settings.user_agent = "Velmoran-Launcher/" + RUNNING_VERSION;
    return settings;
  }

  // E.g. ("0.4.13", true) gives "0.4.13-other"; that id names both the map entry and the build and
  // release files.
  static std::string release_id(const std::string& version, bool other_key) {
    return version + (other_key ? "-other" : "");
  }

  // The stand-in program, marked with the version it is released as, released by the tool.
  // Touches only files of its own: several run at once.
  static test::MadeRelease make_release(const std::string& version, bool other_key) {
    const auto id = release_id(version, other_key);
    // A build file per id, so releases made on parallel threads never write the same file.
    const auto build = folder() / ("build-" + id);
    test::write_file(build, test::stand_in_build(version));
    return test::make_release(folder() / ("release-" + id),
                              other_key ? shared_->other_key : shared_->key, version,
                              server().url("/downloads/launcher"), build);
  }

  // Each release starts on its own thread, but only this thread touches the map, emplacing the
  // results in the order they were asked for; get() rethrows anything a thread threw.
  static void make_releases(const std::vector<std::pair<std::string, bool>>& wanted) {
    std::vector<std::future<test::MadeRelease>> making;
    for (const auto& [version, other_key] : wanted) {
      making.push_back(std::async(std::launch::async, make_release, version, other_key));
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      shared_->releases.emplace(release_id(wanted[i].first, wanted[i].second), making[i].get());
    }
  }

  // A release of the stand-in program, made once per version and key.
  static const test::MadeRelease& release(const std::string& version, bool other_key = false) {
    auto& releases = shared_->releases;
    const auto id = release_id(version, other_key);
    if (auto it = releases.find(id); it != releases.end()) return it->second;
    return releases.emplace(id, make_release(version, other_key)).first->second;
  }

  // Pre-increment makes the first file served-1.
  static fs::path file_with(const std::string& bytes) {
    const auto file = folder() / ("served-" + std::to_string(++shared_->files));
    test::write_file(file, bytes);
    return file;
  }

  // Serves `made` at the endpoint, as the tool wrote it or changed as `publish` says.
  static void serve(const test::MadeRelease& made, const Publish& publish = Publish{}) {
    // A replacement manifest is still written to a file, since routes serve only files.
    const auto manifest = publish.manifest.value_or(made.manifest);
    // Served pretty-printed, which differs in bytes from the tool's file but parses to the same
    // JSON.
    json manifest_route = {{"file", file_with(manifest.dump(2)).string()}};
    // The steps key is added only when there are steps, so an empty array means a plain serve.
    if (!publish.manifest_steps.empty()) manifest_route["steps"] = publish.manifest_steps;
    // Replaced bytes go to a new file; otherwise the tool's own signed package is served.
    json package_route = {
        {"file", publish.package_bytes ? file_with(*publish.package_bytes).string()
                                       : made.package.string()}};
    if (!publish.package_steps.empty()) package_route["steps"] = publish.package_steps;
    // Replaces every route, so routes left from an earlier case or row are gone; clearing the log
    // makes each case count requests from zero.
    server().set_routes({{MANIFEST_PATH, manifest_route},
                         {package_path(made), package_route}});
    server().clear_log();
  }

  // Only the manifest route exists here, so a package request would find no route.
  static void serve_manifest_text(const std::string& text, json steps = json::array()) {
    json route = {{"file", file_with(text).string()}};
    if (!steps.empty()) route["steps"] = steps;
    server().set_routes({{MANIFEST_PATH, route}});
    server().clear_log();
  }

  // Matches the base URL given to the release tool, so the manifest's package URL and this route
  // agree.
  static std::string package_path(const test::MadeRelease& made) {
    return "/downloads/launcher/" + made.name;
  }
  // Counts only requests made since the last serve, because serve clears the log.
  static std::size_t requests(const std::string& path) {
    return server().requests_for(path).size();
  }

  // The hold is taken and dropped within the call, so it never stays held across the check that
  // follows.
  static bool is_pending(PendingUpdateSlot& slot) { return slot.hold().pending().has_value(); }
  static const test::MinisignTestKey& key() { return shared_->key; }

 private:
  static inline std::unique_ptr<Shared> shared_;
};

// Each version is not above the running one: equal, older, a pre-release of it, and one differing
// only in build metadata, which semver leaves out of precedence.
TEST_F(UpdateActions, NothingNewerAnswersNullAndAsksAgainNextTime) {
  for (const char* version : {"0.4.12", "0.4.11", "0.4.12-rc.1", "0.4.12+linux.2", "0.1.0"}) {
    serve(release(version));
    PendingUpdateSlot slot;
    EXPECT_EQ(answer_text(check_updates_action(slot, settings())), NOTHING_NEWER) << version;
    EXPECT_EQ(answer_text(check_updates_action(slot, settings())), NOTHING_NEWER) << version;
    // Nothing is kept when nothing is newer, so the second check asks the server again.
    EXPECT_EQ(requests(MANIFEST_PATH), 2u) << version;
    EXPECT_EQ(requests(package_path(release(version))), 0u) << version;
    EXPECT_FALSE(is_pending(slot)) << version;
  }
}

// A newer release is fetched once and then kept in the slot with its bytes.
TEST_F(UpdateActions, NewerReleaseIsDownloadedCheckedAndKept) {
  const auto& made = release("0.4.13");
  serve(made);
  PendingUpdateSlot slot;
  EXPECT_EQ(answer_text(check_updates_action(slot, settings())), found("0.4.13"));
  EXPECT_EQ(requests(package_path(made)), 1u);
  {
    auto held = slot.hold();
    ASSERT_TRUE(held.pending());
    EXPECT_EQ(held.pending()->release.version, "0.4.13");
    // The kept bytes are exactly the signed package's, not a re-encoding of it.
    EXPECT_TRUE(held.pending()->package == made.package_bytes);
  }

  // A still newer release appears: the kept one is answered, without a request.
  serve(release("0.5.0"));
  EXPECT_EQ(answer_text(check_updates_action(slot, settings())), found("0.4.13"));
  // serve cleared the log, so an empty log proves the kept release was answered without asking for
  // the manifest.
  EXPECT_TRUE(server().requests().empty());
}

// 0.5.0-beta.1 is above 0.4.12 because its core version 0.5.0 is; its pre-release tag is weighed
// only against 0.5.0 itself.
TEST_F(UpdateActions, PreReleasesAboveTheRunningVersionCount) {
  serve(release("0.5.0-beta.1"));
  PendingUpdateSlot slot;
  EXPECT_EQ(answer_text(check_updates_action(slot, settings())), found("0.5.0-beta.1"));
}

TEST_F(UpdateActions, ASecondCheckWaitsForTheFirstAndAnswersWhatItKept) {
  const auto& made = release("0.4.13");
  // The server holds its manifest answer until this file exists, which lets the case line both
  // checks up before either ends.
  const auto go = folder() / "go-concurrent";
  serve(made, {.manifest_steps = json::array(
                   {{{"hold_until", go.string()}, {"serve", json::object()}}})});
  PendingUpdateSlot slot;

  auto first = std::async(std::launch::async, [&] { return check_updates_action(slot, settings()); });
  // The first check's request has reached the server, which holds its answer.
  while (requests(MANIFEST_PATH) == 0) std::this_thread::yield();
  auto second =
      std::async(std::launch::async, [&] { return check_updates_action(slot, settings()); });
  while (slot.waiting() == 0) std::this_thread::yield();

  test::write_file(go, "");
  EXPECT_EQ(answer_text(first.get()), found("0.4.13"));
  EXPECT_EQ(answer_text(second.get()), found("0.4.13"));
  // One manifest request and one package request in all show the second check reused what the
  // first kept.
  EXPECT_EQ(requests(MANIFEST_PATH), 1u);
  EXPECT_EQ(requests(package_path(made)), 1u);
}

TEST_F(UpdateActions, AnInstallWaitsForTheDownloadInProgressAndInstallsIt) {
  const auto& made = release("0.4.13");
  const auto go = folder() / "go-install";
  // Holding the package route freezes the check mid-download, so the install arrives while the
  // download is still in progress.
  serve(made, {.package_steps = json::array(
                   {{{"hold_until", go.string()}, {"serve", json::object()}}})});
  PendingUpdateSlot slot;
  test::TempDir app;
  const auto executable = app / "velmoran-launcher";
  test::write_file(executable, test::stand_in_build("old"));
  std::optional<pid_t> started;
  test::StandInHandOver hand_over;
  const SelfRestart restart{
      InstallTarget{executable, std::nullopt,
                    {executable.string(), "--record", (app / "record").string()}},
      hand_over.calls(), [&](pid_t pid) { started = pid; }};

  auto check = std::async(std::launch::async, [&] { return check_updates_action(slot, settings()); });
  while (requests(package_path(made)) == 0) std::this_thread::yield();
  auto install = std::async(std::launch::async, [&] { return install_update_action(slot, restart); });
  while (slot.waiting() == 0) std::this_thread::yield();

  test::write_file(go, "");
  EXPECT_EQ(answer_text(check.get()), found("0.4.13"));
  // A successful install answers JSON null.
  EXPECT_EQ(answer_text(install.get()), "null");
  ASSERT_TRUE(started);
  EXPECT_TRUE(test::read_file(executable) == made.package_bytes);
}

TEST_F(UpdateActions, RefusedPackagesAreNeitherKeptNorShown) {
  const auto& made = release("0.4.13");
  // Only the scheme of the package URL changes; the refusal comes before any download, so the
  // package route sees no request.
  const auto http_url = [&] {
    auto manifest = made.manifest;
    manifest["platforms"]["linux-x86_64"]["url"] = server().url("http", package_path(made));
    return manifest;
  }();
  // The manifest claims 0.4.14 while the signature still names 0.4.13, which the updater reports
  // as other_version.
  const auto other_version = [&] {
    auto manifest = made.manifest;
    manifest["version"] = "0.4.14";
    return manifest;
  }();
  // A valid signature over the same version, but made with the other key.
  const auto signed_by_other = [&] {
    auto manifest = made.manifest;
    manifest["platforms"]["linux-x86_64"]["signature"] =
        release("0.4.13", true).manifest["platforms"]["linux-x86_64"]["signature"];
    return manifest;
  }();
  // The legacy form signs the package itself; it is refused even with the right key and version.
  const auto legacy_signed = [&] {
    auto manifest = made.manifest;
    const auto text = test::minisign_sign(
        key(), made.package,
        {.legacy = true, .trusted_comment = "file:" + made.name + "\tversion:0.4.13"});
    manifest["platforms"]["linux-x86_64"]["signature"] = base64_encode(text);
    return manifest;
  }();
  const auto unreadable_signature = [&] {
    auto manifest = made.manifest;
    manifest["platforms"]["linux-x86_64"]["signature"] = "not base64!";
    return manifest;
  }();
  // Flipping the lowest bit of the middle byte keeps the size but breaks the signature.
  auto tampered = made.package_bytes;
  tampered[tampered.size() / 2] ^= 1;

  const struct {
    const char* what;
    Publish publish;
    UpdaterSettings settings;
    std::string message;
    DownloadProblem problem;
    std::optional<SignatureProblem> signature;
    // 0 where the manifest alone is enough to refuse (the http URL, an unreadable signature), 1
    // where the package has to be fetched first.
    std::size_t package_requests;
  } rows[] = {
      {"http download address", {.manifest = http_url}, settings(), std::string(NOT_HTTPS),
       DownloadProblem::not_https, std::nullopt, 0},
      {"package changed after signing", {.package_bytes = tampered}, settings(),
       std::string(DOWNLOAD_FAILED), DownloadProblem::signature, SignatureProblem::bad_signature,
       1},
      {"signed with another key", {.manifest = signed_by_other}, settings(),
       std::string(DOWNLOAD_FAILED), DownloadProblem::signature, SignatureProblem::other_key, 1},
      {"signature names another version", {.manifest = other_version}, settings(),
       std::string(DOWNLOAD_FAILED), DownloadProblem::signature, SignatureProblem::other_version,
       1},
      {"signed in the legacy form", {.manifest = legacy_signed}, settings(),
       std::string(DOWNLOAD_FAILED), DownloadProblem::signature, SignatureProblem::legacy, 1},
      {"signature not readable", {.manifest = unreadable_signature}, settings(),
       std::string(DOWNLOAD_FAILED), DownloadProblem::signature, SignatureProblem::unreadable, 0},
      {"package over the cap",
       {},
       [&] {
         auto capped = settings();
         // One byte under the package's size, so the download has to stop as too large.
         capped.max_package_bytes = made.package_bytes.size() - 1;
         return capped;
       }(),
       std::string(DOWNLOAD_FAILED), DownloadProblem::too_large, std::nullopt, 1},
      {"package stalls",
       {.package_steps = json::array({{{"serve", {{"stall_after", 1000}, {"stall", 30}}}}})},
       [&] {
         // The only limit meant to trip, against a server that stalls for half a minute; any
         // wait it cuts short is reported as the same stall.
         auto stalling = settings();
         stalling.stall_limit = 100ms;
         return stalling;
       }(),
       std::string(DOWNLOAD_FAILED), DownloadProblem::stalled, std::nullopt, 1},
      {"package missing", {.package_steps = json::array({{{"status", 404}}})}, settings(),
       std::string(DOWNLOAD_FAILED), DownloadProblem::status, std::nullopt, 1},
  };
  // Each row is checked twice: through the action, which gives only the message, then through
  // Updater directly for the typed problem and signature reason.
  for (const auto& row : rows) {
    serve(made, row.publish);
    PendingUpdateSlot slot;
    EXPECT_EQ(answer_text(check_updates_action(slot, row.settings)), row.message) << row.what;
    EXPECT_FALSE(is_pending(slot)) << row.what;
    EXPECT_EQ(requests(package_path(made)), row.package_requests) << row.what;

    // The same refusal, for the reason the row names.
    const auto updater = Updater::create(row.settings);
    ASSERT_TRUE(updater) << row.what;
    const auto checked = updater->check();
    // The check must succeed and find a newer release, so the failure is the download's alone.
    ASSERT_TRUE(checked && *checked) << row.what;
    const auto downloaded = updater->download(**checked);
    ASSERT_FALSE(downloaded) << row.what;
    EXPECT_EQ(downloaded.error().problem, row.problem) << row.what;
    EXPECT_EQ(downloaded.error().signature, row.signature) << row.what;
  }
}

// The cap includes its bound: a package of exactly max_package_bytes is accepted.
TEST_F(UpdateActions, PackageOfExactlyTheCapIsAccepted) {
  const auto& made = release("0.4.13");
  serve(made);
  auto capped = settings();
  capped.max_package_bytes = made.package_bytes.size();
  PendingUpdateSlot slot;
  EXPECT_EQ(answer_text(check_updates_action(slot, capped)), found("0.4.13"));
}

TEST_F(UpdateActions, EndpointDownOrAnsweringGarbage) {
  // A loopback port that refuses connections, so the failure comes before any HTTP exchange.
  const test::LoopbackPort refusing(test::LoopbackPort::Kind::refusing);
  // Newer than the running version, but offering only a Windows package, so there is nothing this
  // platform can fetch.
  const auto newer_for_windows_only =
      R"({"version": "0.5.0", "platforms": {"windows-x86_64": {"url": "https://a/", "signature": "x"}}})";
  const struct {
    const char* what;
    std::string body;
    json steps;
    std::optional<std::string> endpoint;
  } rows[] = {
      {"endpoint refuses connections", "", json::array(), refusing.url()},
      {"an error page", "<html>busy</html>", json::array({{{"status", 503}}}), std::nullopt},
      {"not JSON", "<html>hello</html>", json::array(), std::nullopt},
      {"JSON of another shape", R"({"latest": "0.5.0"})", json::array(), std::nullopt},
      {"version not semantic",
       R"({"version": "0.5", "platforms": {"linux-x86_64": {"url": "https://a/", "signature": "x"}}})",
       json::array(), std::nullopt},
      {"newer, but no package for this platform", newer_for_windows_only, json::array(),
       std::nullopt},
      {"connection cut mid-answer", std::string(4000, ' ') + "{}",
       json::array({{{"serve", {{"cut_after", 100}}}}}), std::nullopt},
      {"manifest beyond its cap", std::string(70 * 1024, ' ') + "{}", json::array(),
       std::nullopt},
  };
  for (const auto& row : rows) {
    serve_manifest_text(row.body, row.steps);
    auto chosen = settings();
    // Only the refusing-port row moves the endpoint away from the test server.
    if (row.endpoint) chosen.endpoint = *row.endpoint;
    PendingUpdateSlot slot;
    // Every one of these failures comes back as the same CHECK_FAILED text, with nothing kept in
    // the slot.
    EXPECT_EQ(answer_text(check_updates_action(slot, chosen)), CHECK_FAILED) << row.what;
    EXPECT_FALSE(is_pending(slot)) << row.what;
  }
}

TEST_F(UpdateActions, UpdaterThatCannotBeSetUp) {
  const struct {
    const char* what;
    std::function<void(UpdaterSettings&)> change;
  } rows[] = {
      {"no endpoint", [](UpdaterSettings& s) { s.endpoint = ""; }},
      {"http endpoint", [](UpdaterSettings& s) { s.endpoint = "http://127.0.0.1/latest.json"; }},
      {"key not Base64", [](UpdaterSettings& s) { s.pubkey_base64 = "@@@"; }},
      {"key of another format", [](UpdaterSettings& s) { s.pubkey_base64 = "aGVsbG8K"; }},
      {"running version unreadable", [](UpdaterSettings& s) { s.current_version = "0.4"; }},
  };
  // A release is served so that any request from an updater that should not start would appear in
  // the log.
  serve(release("0.4.13"));
  for (const auto& row : rows) {
    auto changed = settings();
    row.change(changed);
    PendingUpdateSlot slot;
    EXPECT_EQ(answer_text(check_updates_action(slot, changed)), SETUP_FAILED) << row.what;
    // Setup fails before any network use, so the log stays empty.
    EXPECT_TRUE(server().requests().empty()) << row.what;
  }
}

TEST_F(UpdateActions, InstallBeforeAnyCheck) {
  PendingUpdateSlot slot;
  bool ended = false;
  test::StandInHandOver hand_over;
  // The target is empty and is never reached: with nothing pending, the install stops first.
  const SelfRestart restart{InstallTarget{}, hand_over.calls(), [&](pid_t) { ended = true; }};
  EXPECT_EQ(answer_text(install_update_action(slot, restart)), NOTHING_PENDING);
  EXPECT_FALSE(ended);
}

TEST_F(UpdateActions, FailedInstallKeepsThePackageForTheNextTry) {
  const auto& made = release("0.4.13");
  serve(made);
  PendingUpdateSlot slot;
  ASSERT_EQ(answer_text(check_updates_action(slot, settings())), found("0.4.13"));

  test::TempDir app;
  const auto executable = app / "velmoran-launcher";
  const auto record = app / "record";
  test::write_file(executable, test::stand_in_build("old"));
  fs::permissions(executable, fs::perms(0755));
  test::StandInHandOver hand_over;
  std::optional<pid_t> started;
  const SelfRestart restart{
      InstallTarget{executable, std::nullopt,
                    {executable.string(), "--record", record.string(), "--shown"}},
      hand_over.calls(), [&](pid_t pid) { started = pid; }};

  // A read-only app folder, with the install run as a plain user, for whom the folder's
  // permissions apply.
  fs::permissions(app.path(), fs::perms(0555));
  test::run_as_plain_user([&] {
    EXPECT_EQ(answer_text(install_update_action(slot, restart)), INSTALL_FAILED);
  });
  // The install failed before the hand-over, so the lock was never released.
  EXPECT_EQ(hand_over.released, 0);
  EXPECT_FALSE(started);
  EXPECT_TRUE(is_pending(slot));
  EXPECT_TRUE(test::read_file(executable) == test::stand_in_build("old"));

  // Writable again: the same package goes in, without a second download.
  fs::permissions(app.path(), fs::perms(0755));
  // The kept package is installed now; the count of one package request below shows it was not
  // downloaded again.
  EXPECT_EQ(answer_text(install_update_action(slot, restart)), "null");
  EXPECT_EQ(hand_over.released, 1);
  ASSERT_TRUE(started);
  EXPECT_FALSE(is_pending(slot));
  EXPECT_TRUE(test::read_file(executable) == made.package_bytes);
  EXPECT_EQ(requests(package_path(made)), 1u);
  const auto ran = test::read_stand_in_record(record);
  EXPECT_EQ(ran.build, "0.4.13");
  // The new program ran with the very arguments of the target, argv[0] first.
  EXPECT_EQ(ran.arguments,
            (std::vector<std::string>{executable.string(), "--record", record.string(), "--shown"}));
}

}  // namespace
}  // namespace velmoran::updates
