// Launches of a real JVM: a runtime made with jlink and a stand-in main class, both made at test
// time, delivered as a signed build over HTTPS on loopback. The game reports what it received
// (command line, environment, descriptors, key check) and exits with the code the test chose.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "auth/login_key.h"
#include "child_process.h"
#include "game/launch.h"
#include "game/launch_command.h"
#include "launch_site.h"
#include "net/download_client.h"

namespace velmoran::test {

using namespace velmoran::game;
namespace {

namespace fs = std::filesystem;

const std::string JAVA_PATH = ".runtime/java-25/jdk-17/bin/java";
const std::string GAME_JAR = "libraries/net/velmoran/stand-in-game/1.0/stand-in-game-1.0.jar";

class GameLaunch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(net::init_network());
    build_ = std::make_unique<LaunchBuild>();
  }
  static void TearDownTestSuite() { build_.reset(); }

  void SetUp() override {
    auto made = auth::LoginKey::generate();
    ASSERT_TRUE(made.has_value()) << made.error();
    key_.emplace(std::move(*made));
    preferences_.ram_gb = 0;  // the smallest heap: the launch asks for 1 GiB
  }

  LaunchTicket ticket(std::string certificate = "certificate from the site") const {
    return {"abc", std::move(certificate), key_->private_key_text()};
  }
  GameControl control(int exit_code, std::string label, bool hold = false) const {
    return {exit_code, key_->public_key_text(), hold, std::move(label), std::nullopt};
  }
  Result<GameStatus> launch(const LaunchTicket& with) {
    return launch_game(site_.game(), preferences_, with, site_.sync_settings());
  }
  Result<GameStatus> launch() { return launch(ticket()); }
  // The probe program launches this case's build in a process of its own, started through
  // `before` (a program that sets up the process and then runs the rest of its arguments).
  ChildResult run_probe(const std::string& mode, std::vector<std::string> before = {}) const {
    ChildOptions options;
    options.arguments = std::move(before);
    options.arguments.push_back(VELMORAN_LAUNCH_PROBE);
    options.arguments.push_back(mode);
    for (auto& argument : site_.probe_arguments()) options.arguments.push_back(argument);
    options.arguments.push_back("abc");
    options.arguments.push_back(key_->private_key_text());
    options.environment = base_environment();
    return run_child(options.arguments.front(), options);
  }
  GameStatus wait_for_exit() { return wait_while_phase(*site_.game().status, GamePhase::running); }

  static std::string log_lines(const std::string& label) {
    return "standard output, first line " + label + "\nstandard error, second line " + label +
           "\nstandard output, third line " + label + "\n";
  }

  static inline std::unique_ptr<LaunchBuild> build_;
  LaunchSite site_{*build_};
  std::optional<auth::LoginKey> key_;
  Preferences preferences_;
};

// The Java processes among this process's children, read from /proc.
std::set<int> java_children() {
  std::set<int> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (int pid = 0; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (comm >> name && name == "java") found.insert(pid);
    }
  }
  return found;
}

std::vector<std::string> expected_command_line(const fs::path& instance) {
  const std::string folder = instance.string();
  return {folder + "/" + JAVA_PATH, "-XX:+UseG1GC", "-XX:+UseStringDeduplication",
          "-Dfile.encoding=UTF-8", "-Djava.library.path=" + folder + "/.natives", "-Xss2M",
          "-Dvelmoran.launcher=Velmoran-0.4.12", "-cp", folder + "/" + GAME_JAR, "-Xms512M",
          "-Xmx1G", "StandInGame", "--username", "abc", "--uuid",
          "3d5cec06bd1531fa982f5dac8c06f1c7", "--accessToken", "0", "--clientId", "", "--xuid", "",
          "--version", "Velmoran-26.2", "--versionType", "release", "--gameDir", folder,
          "--assetsDir", folder + "/assets", "--assetIndex", "26.2"};
}

TEST_F(GameLaunch, StartsJavaWithItsCommandLineEnvironmentStreamsAndLog) {
  // What the launcher inherited: one variable passes, the two game variables are replaced.
  setenv("VELMORAN_TEST_INHERITED", "passed on", 1);
  setenv("VELMORAN_CERTIFICATE", "stale", 1);
  setenv("VELMORAN_PRIVATE_KEY", "stale", 1);
  // A descriptor the launcher holds open without close-on-exec must stay with the launcher.
  const fs::path marker = site_.work() / "launcher-open-file";
  write_file(marker, "held by the launcher");
  const int leaked = open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto held = control(0, "first", true);
  held.open_marker = marker;
  site_.control(held);

  const auto started = launch();
  close(leaked);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->phase, GamePhase::running);
  EXPECT_EQ(started->message, "Minecraft запущен.");
  EXPECT_EQ(started->version, "2025.06.1");

  // While it runs, a second start is refused and the phase stays.
  EXPECT_EQ(launch(), std::unexpected(std::string("Minecraft уже запущен.")));
  EXPECT_EQ(site_.game().status->snapshot().phase, GamePhase::running);

  site_.let_game_go();
  const auto ended = wait_for_exit();
  EXPECT_EQ(ended.phase, GamePhase::ready);
  EXPECT_EQ(ended.message, GAME_CLOSED);
  EXPECT_EQ(site_.game_log(), log_lines("first"));

  const auto report = site_.report();
  const fs::path instance = fs::canonical(site_.instance());
  EXPECT_EQ(report.command_line, expected_command_line(site_.instance()));
  EXPECT_EQ(report.working_folder, instance.string());
  EXPECT_EQ(report.certificate, "certificate from the site");
  EXPECT_EQ(report.key_check, "matches");
  EXPECT_EQ(report.inherited, "passed on");
  const std::map<int, std::string> descriptors = {
      {0, "/dev/null"},
      {1, (instance / "launcher-logs/latest.log").string()},
      {2, (instance / "launcher-logs/latest.log").string()}};
  EXPECT_EQ(report.descriptors, descriptors) << "only 0-2, none pointing at " << marker;
  for (const auto* name : {"java", "jna", "lwjgl", "netty"}) {
    EXPECT_TRUE(fs::is_directory(site_.instance() / ".natives" / name)) << name;
  }
}

TEST_F(GameLaunch, ACrashEndsInErrorAndTheNextStartHasALogOfItsOwn) {
  site_.control(control(3, "crash"));
  ASSERT_TRUE(launch().has_value());
  const auto crashed = wait_for_exit();
  EXPECT_EQ(crashed.phase, GamePhase::error);
  EXPECT_EQ(crashed.message, GAME_FAILED);
  EXPECT_EQ(site_.game_log(), log_lines("crash"));

  site_.control(control(0, "again"));
  const auto again = launch();
  ASSERT_TRUE(again.has_value()) << again.error();
  const auto closed = wait_for_exit();
  EXPECT_EQ(closed.phase, GamePhase::ready);
  EXPECT_EQ(closed.message, GAME_CLOSED);
  EXPECT_EQ(site_.game_log(), log_lines("again"));
}

TEST_F(GameLaunch, AGameEndedByASignalEndsInError) {
  // It would have exited with 0: only the signal can make this end an error.
  site_.control(control(0, "killed", true));
  ASSERT_TRUE(launch().has_value());
  const auto games = java_children();
  ASSERT_EQ(games.size(), 1u);
  ASSERT_EQ(kill(*games.begin(), SIGKILL), 0);
  const auto ended = wait_for_exit();
  EXPECT_EQ(ended.phase, GamePhase::error);
  EXPECT_EQ(ended.message, GAME_FAILED);
}

// A parent that ignores SIGCHLD (and blocks it) hands that on through exec, and the kernel
// would then reap the game before the watcher could read its exit code.
TEST_F(GameLaunch, AGameThatExitsCleanlyIsClosedWhateverSignalHandlingTheParentGave) {
  site_.control(control(0, "under a careless parent"));
  const auto probe =
      run_probe("until-exit", {"/usr/bin/env", "--ignore-signal=CHLD", "--block-signal=CHLD"});
  EXPECT_EQ(probe.exit_status, 0) << probe.err;
  EXPECT_EQ(probe.out, "ended ready " + std::string(GAME_CLOSED) + "\n") << probe.err;
  EXPECT_EQ(site_.game_log(), log_lines("under a careless parent"));
}

TEST_F(GameLaunch, AKeyTheSiteDidNotCertifyIsSeenByTheGame) {
  // The stand-in game's own check must be able to fail, or the matching key proves nothing.
  auto other = auth::LoginKey::generate();
  ASSERT_TRUE(other.has_value());
  auto wrong = control(0, "other key", true);
  wrong.public_key = other->public_key_text();
  site_.control(wrong);
  ASSERT_TRUE(launch().has_value());
  site_.let_game_go();
  EXPECT_EQ(wait_for_exit().phase, GamePhase::error);
  EXPECT_EQ(site_.report().key_check, "other-key");
}

TEST_F(GameLaunch, OfTwoLaunchesAtOnceOneProceedsAndTheOtherIsBusy) {
  site_.control(control(0, "one of two", true));
  site_.hold_manifest();
  std::optional<Result<GameStatus>> first;
  std::thread first_launch([&] { first = launch(); });
  {
    // Open: the server is answering the first launch's manifest request, under its lock.
    const FifoWriter manifest_gate(site_.manifest_fifo());
    EXPECT_EQ(launch(), std::unexpected(std::string("Клиент уже занят.")));
    EXPECT_EQ(site_.game().status->snapshot().phase, GamePhase::checking);
  }
  first_launch.join();
  ASSERT_TRUE(first->has_value()) << first->error();
  EXPECT_EQ((*first)->phase, GamePhase::running);
  site_.let_game_go();
  EXPECT_EQ(wait_for_exit().phase, GamePhase::ready);
}

TEST_F(GameLaunch, AValueWithANulStartsNoProcess) {
  site_.control(control(0, "never"));
  const auto refused = launch(ticket(std::string("certificate\0tail", 16)));
  EXPECT_EQ(refused, std::unexpected(std::string(JAVA_START_ERROR)));
  const auto status = site_.game().status->snapshot();
  EXPECT_EQ(status.phase, GamePhase::error);
  EXPECT_EQ(status.message, JAVA_START_ERROR);
  EXPECT_TRUE(java_children().empty());
  EXPECT_EQ(site_.game_log(), "");  // made for the start, and nothing wrote to it

  // The same build starts once the value is whole.
  ASSERT_TRUE(launch().has_value());
  EXPECT_EQ(wait_for_exit().phase, GamePhase::ready);
}

TEST_F(GameLaunch, ALinkInTheLogsPlaceEndsTheLaunchAndItsTargetKeepsItsBytes) {
  site_.control(control(0, "never"));
  const fs::path target = site_.instance().parent_path() / "someone-elses.txt";
  std::ofstream(target) << "keep me\n";
  fs::create_directories(site_.instance() / "launcher-logs");
  fs::create_symlink(target, site_.instance() / GAME_LOG);

  const std::string message =
      std::string(BUILD_FILES_ERROR) + ": Too many levels of symbolic links (os error 40)";
  EXPECT_EQ(launch(), std::unexpected(message));
  const auto status = site_.game().status->snapshot();
  EXPECT_EQ(status.phase, GamePhase::error);
  EXPECT_EQ(status.message, message);
  EXPECT_TRUE(java_children().empty());
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me\n");
}

TEST_F(GameLaunch, APlayerNameTheGameRefusesTouchesNothing) {
  for (const auto* name : {"ab", "Player_17chars___", "ab-c", "ab c", "Игрок Velmoran"}) {
    const auto refused = launch({name, "", key_->private_key_text()});
    EXPECT_EQ(refused, std::unexpected(std::string(BAD_PLAYER_NAME))) << name;
  }
  EXPECT_EQ(site_.game().status->snapshot().phase, GamePhase::missing);
  EXPECT_FALSE(fs::exists(site_.instance() / ".velmoran-installed.json"));
}

int open_pidfd(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

TEST_F(GameLaunch, TheGameOutlivesALauncherKilledWithItsProcessGroup) {
  site_.control(control(0, "orphan", true));
  // run_child reads the probe's output to its end: a game holding the probe's pipes would
  // keep this call from returning.
  const auto probe = run_probe("killed-with-group");
  ASSERT_EQ(probe.signal, SIGKILL) << probe.out << probe.err;
  ASSERT_TRUE(probe.out.starts_with("pid ")) << probe.out;
  const int game_pid = std::stoi(probe.out.substr(4));

  const int pidfd = open_pidfd(game_pid);
  ASSERT_GE(pidfd, 0) << "the game is gone with its launcher";
  site_.let_game_go();
  pollfd ended{pidfd, POLLIN, 0};
  ASSERT_EQ(poll(&ended, 1, -1), 1);
  close(pidfd);
  // The lines come after the hold: only a game that lived on to be let go prints them.
  EXPECT_EQ(site_.game_log(), log_lines("orphan"));
  const auto report = site_.report();
  EXPECT_EQ(report.pid, game_pid);
  EXPECT_EQ(report.key_check, "matches");
}

}  // namespace
}  // namespace velmoran::test
