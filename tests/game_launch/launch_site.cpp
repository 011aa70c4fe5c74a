#include "launch_site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "https_file_server.h"
#include "server_process.h"

namespace velmoran::test {
namespace {

namespace fs = std::filesystem;

// The interpreter is put in front, so arguments[1] is the script named in the error. A non-zero
// exit throws with the child's standard error, which stops the build or the case that needed it.
void run_python(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), VELMORAN_TEST_PYTHON);
  ChildOptions options;
  options.arguments = arguments;
  options.environment = base_environment();
  const auto result = run_child(arguments.front(), options);
  if (result.exit_status != 0) throw std::runtime_error(arguments[1] + " failed: " + result.err);
}

const std::string MANIFEST_ROUTE = "/downloads/minigame/manifest.json";

// EEXIST is accepted, so a FIFO left by an earlier case or call at the same path is reused rather
// than failing.
void make_fifo(const fs::path& path) {
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkfifo failed: " + path.string());
  }
}

}  // namespace

FifoWriter::FifoWriter(const fs::path& fifo) : fd_(open(fifo.c_str(), O_WRONLY | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("cannot open " + fifo.string());
}

FifoWriter::~FifoWriter() { close(fd_); }

net::DownloadSettings test_download_settings(const fs::path& ca_file) {
  net::DownloadSettings settings;
  settings.user_agent = "Velmoran-Launcher/test";
  settings.trusted_roots_pem = read_file(ca_file);
  settings.retry_pauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(10),
                           std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
  return settings;
}

std::string config_text_with_key(const std::string& key) {
  // For a key "K" this gives {"plugins":{"updater":{"pubkey":"K"}}}.
  return nlohmann::json{{"plugins", {{"updater", {{"pubkey", key}}}}}}.dump();
}

// Members start in declaration order: work_, then pki_ and build_ inside it, then the server that
// needs pki_. The publish step needs the server's URL, so both scripts run in the body, and
// pubkey.txt is read only after both.
LaunchBuild::LaunchBuild()
    : pki_(make_test_pki(work_ / "pki")),
      build_(work_ / "build"),
      server_(std::make_unique<HttpsFileServer>(work_ / "server", pki_)) {
  run_python({VELMORAN_LAUNCH_BUILD_SCRIPT, "make", build_.string(), "--prepared",
              VELMORAN_PREPARED_JAVA});
  run_python({support_file("build_fixture.py"), "publish", build_.string(), "--base-url",
              server_->url("")});
  build_key_ = read_file(build_ / "pubkey.txt");
}

LaunchBuild::~LaunchBuild() = default;

std::string LaunchBuild::url(std::string_view path) const { return server_->url(path); }

void LaunchBuild::serve(bool hold_manifest) {
  const auto description = nlohmann::json::parse(read_file(build_ / "build.json"));
  nlohmann::json routes = nlohmann::json::object();
  // Each entry of build.json's "files" becomes a route "/url_path" that serves
  // build/site/url_path.
  for (const auto& file : description.at("files")) {
    const std::string url_path = file.at("url_path").get<std::string>();
    routes["/" + url_path]["file"] = (build_ / "site" / url_path).string();
  }
  routes[MANIFEST_ROUTE]["file"] = (build_ / "site" / MANIFEST_ROUTE.substr(1)).string();
  routes[MANIFEST_ROUTE + ".sig"]["file"] =
      (build_ / "site" / (MANIFEST_ROUTE.substr(1) + ".sig")).string();
  // The manifest route gets two steps: the first, limited to one answer, waits on the FIFO, and
  // later answers use the plain second step.
  if (hold_manifest) {
    make_fifo(manifest_fifo());
    routes[MANIFEST_ROUTE]["steps"] = {
        {{"count", 1}, {"serve", {{"hold", manifest_fifo().string()}}}},
        {{"serve", nlohmann::json::object()}}};
  }
  server_->set_routes(routes);
}

// serve(false) runs first so that a hold left by the previous case cannot stall this case's
// manifest request.
LaunchSite::LaunchSite(LaunchBuild& build) : build_(build) {
  // Plain routes for every case, whatever the case before held.
  build_.serve(false);
  sync_.manifest_url = build_.url(MANIFEST_ROUTE);
  sync_.signature_url = build_.url(MANIFEST_ROUTE + ".sig");
  sync_.config_text = config_text_with_key(build_.build_key());
  sync_.platform = "linux";
  auto game =
      game::create_game_context(work_ / "settings", test_download_settings(build_.ca_file()));
  if (!game) throw std::runtime_error(game.error());
  game_ = std::move(*game);
}

// A game still waiting at its hold (a test that stopped early) is let go, so that no Java
// process outlives the test.
LaunchSite::~LaunchSite() {
  // (void)! discards write's result, since a destructor has nowhere to report a failed release.
  if (hold_fd_ >= 0) {
    (void)!write(hold_fd_, "g", 1);
    close(hold_fd_);
  }
}

void LaunchSite::control(const GameControl& control) {
  std::ostringstream text;
  text << "exit_code=" << control.exit_code << "\n";
  text << "label=" << control.label << "\n";
  if (control.hold) {
    const fs::path fifo = instance() / "hold.fifo";
    make_fifo(fifo);
    // Read and write: the open does not wait for the game, and the game's own open finds a
    // writer at once, so neither side can hang on the other.
    if (hold_fd_ >= 0) close(hold_fd_);
    hold_fd_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (hold_fd_ < 0) throw std::runtime_error("cannot open " + fifo.string());
    text << "hold=" << fifo.string() << "\n";
  }
  if (control.open_marker) text << "open_marker=" << control.open_marker->string() << "\n";
  control_text_ = text.str();
  // The key is written last and kept out of control_text_, so expect_public_key can rewrite only
  // that line.
  write_file(instance() / "launch-control.properties",
             control_text_ + "public_key=" + control.public_key + "\n");
  // Removing the old report means report() reads only what this launch's game writes.
  fs::remove(instance() / "game-report.txt");
}

void LaunchSite::expect_public_key(const std::string& public_key) {
  write_file(instance() / "launch-control.properties",
             control_text_ + "public_key=" + public_key + "\n");
}

void LaunchSite::let_game_go() {
  // The byte waits in the FIFO for as long as this end stays open, however late the game
  // opens it.
  if (hold_fd_ >= 0 && write(hold_fd_, "g", 1) != 1) throw std::runtime_error("hold write");
}

GameReport LaunchSite::report() const {
  GameReport report;
  std::istringstream lines(read_file(instance() / "game-report.txt"));
  for (std::string line; std::getline(lines, line);) {
    // A line without a tab gives an empty value. A "cmd" line appends in file order, and
    // "fd\t1\t/x" sets descriptors[1] to "/x". stoi throws on a non-numeric pid or descriptor.
    const auto tab = line.find('\t');
    const std::string key = line.substr(0, tab);
    const std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (key == "pid") report.pid = std::stoi(value);
    if (key == "cwd") report.working_folder = value;
    if (key == "cmd") report.command_line.push_back(value);
    if (key == "certificate") report.certificate = value;
    if (key == "key") report.key_check = value;
    if (key == "inherited") report.inherited = value;
    if (key == "fd") {
      const auto second = value.find('\t');
      report.descriptors[std::stoi(value.substr(0, second))] = value.substr(second + 1);
    }
  }
  return report;
}

std::string LaunchSite::game_log() const {
  return read_file(instance() / "launcher-logs/latest.log");
}

std::vector<std::string> LaunchSite::probe_arguments() const {
  return {(work_ / "settings").string(), build_.ca_file().string(), sync_.manifest_url,
          sync_.signature_url, build_.build_key()};
}

game::GameStatus wait_while_phase(const game::SharedGameStatus& status,
                                  game::GamePhase phase) {
  // Polls every 20 ms with no time limit, so a phase that never changes leaves the caller waiting.
  for (;;) {
    auto now = status.snapshot();
    if (now.phase != phase) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velmoran::test
