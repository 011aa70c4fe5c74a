// The command line, as a player's script or an installer would call the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "child_process.h"
#include "https_file_server.h"
#include "main/launcher_main.h"
#include "temp_dir.h"

namespace velmoran::main {
namespace {

namespace fs = std::filesystem;

TEST(SelectMode, ScansWholeArgumentsAndVersionWins) {
  struct Row {
    std::vector<const char*> args;
    LaunchMode mode;
  };
  const Row rows[] = {
      {{"launcher"}, LaunchMode::windowed},
      {{"launcher", "--version"}, LaunchMode::version},
      {{"launcher", "--prepare-minigame"}, LaunchMode::prepare_minigame},
      {{"launcher", "--prepare-minigame", "--version"}, LaunchMode::version},
      {{"launcher", "--version", "--prepare-minigame"}, LaunchMode::version},
      {{"--version"}, LaunchMode::version},  // the program path is scanned too
      {{"launcher", "--Version"}, LaunchMode::windowed},
      {{"launcher", "--version=1"}, LaunchMode::windowed},
      {{"launcher", "-version"}, LaunchMode::windowed},
      {{"launcher", "--prepare-minigame=yes"}, LaunchMode::windowed},
      {{"launcher", "-prepare-minigame", "--prepare-minigame"}, LaunchMode::prepare_minigame},
      {{"launcher", "x", "--prepare-minigame", "y"}, LaunchMode::prepare_minigame},
      {{"launcher", "--Version", "--prepare-minigame"}, LaunchMode::prepare_minigame},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(select_mode(row.args), row.mode) << row.args.back();
  }
}

// The release program for what happens before any request; the test build, pointed at an empty
// site on loopback (every address answers 404), for the prepare mode, so that no test ever
// reaches the real site.
class LauncherProcess : public ::testing::Test {
 protected:
  test::ChildResult run(std::vector<std::string> args, test::ChildOptions options = {}) {
    return run_program(VELMORAN_LAUNCHER_EXE, std::move(args), std::move(options));
  }
  // The empty site never changes and no case reads its log, so the cases share one (and its
  // authority), made by the first case that prepares.
  struct EmptySite {
    EmptySite() : server(folder.path(), test::make_test_pki(pki.path())) {}
    test::TempDir pki;
    test::TempDir folder;
    test::HttpsFileServer server;
  };
  static void TearDownTestSuite() { shared_site.reset(); }

  test::ChildResult prepare(test::ChildOptions options = {}) {
    if (!shared_site) shared_site.emplace();
    if (options.environment.empty()) options.environment = environment(home.path());
    options.environment["VELMORAN_TEST_SITE_BASE_URL"] = shared_site->server.url("");
    options.environment["VELMORAN_TEST_TRUSTED_ROOTS"] = (shared_site->pki / "ca.pem").string();
    options.environment["VELMORAN_TEST_UPDATER_PUBKEY"] = std::string(152, 'A');
    return run_program(VELMORAN_TESTSITE_EXE, {"--prepare-minigame", "--ignored"},
                       std::move(options));
  }
  static std::map<std::string, std::string> environment(const fs::path& home_folder) {
    return test::base_environment({{"HOME", home_folder.string()}});
  }
  test::ChildResult run_program(const std::string& program, std::vector<std::string> args,
                                test::ChildOptions options) {
    args.insert(args.begin(), program);
    options.arguments = std::move(args);
    if (options.environment.empty()) options.environment = environment(home.path());
    options.timeout = std::chrono::seconds(60);
    return test::run_child(program, options);
  }
  bool created_anything() const { return !fs::is_empty(home.path()); }
  fs::path settings_folder() const { return home / ".local/share/velmoran"; }

  static inline std::optional<EmptySite> shared_site;
  test::TempDir home;
};

TEST_F(LauncherProcess, VersionModeTouchesNothing) {
  for (auto args : {std::vector<std::string>{"--version"},
                    std::vector<std::string>{"--prepare-minigame", "--version"},
                    std::vector<std::string>{"--version", "--prepare-minigame", "extra"}}) {
    const auto result = run(args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "Velmoran Launcher 0.4.12\n");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(created_anything());
  }
}

// The program is one file that carries its window module: a copy of it alone in an empty
// folder loads the toolkit for its window start (from the module's memory file, and fails
// only for want of a display), while the modes without a window never load it. The loader's
// own record of every library it opens (LD_DEBUG=files) shows which.
TEST_F(LauncherProcess, LoneProgramLoadsTheToolkitOnlyForItsWindow) {
  test::TempDir folder;
  const fs::path program = folder / "velmoran-launcher";
  fs::copy_file(VELMORAN_LAUNCHER_EXE, program);
  struct Row {
    std::vector<std::string> args;  // argv[0] first
    int exit_status;
    std::string err;
    bool loads_toolkit;
  };
  const Row rows[] = {
      {{program.string(), "--version"}, 0, "", false},
      {{program.string(), "--prepare-minigame"}, 1, "Нет папки настроек.\n", false},
      // The helper's one argument is its address-space limit; with no request it ends at once.
      {{"velmoran-page-reader", "1073741824"}, 0, "", false},
      {{program.string()}, 1, "Не удалось запустить Velmoran Launcher: cannot open display\n", true},
  };
  for (const auto& row : rows) {
    test::TempDir loader_log;
    test::ChildOptions options;
    options.arguments = row.args;
    // No HOME and no display: nothing is created and no window can open.
    options.environment = test::base_environment(
        {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", (loader_log / "files").string()}});
    options.timeout = std::chrono::seconds(60);
    const auto result = test::run_child(program.string(), options);
    EXPECT_EQ(result.exit_status, row.exit_status) << row.args.back();
    EXPECT_EQ(result.err, row.err) << row.args.back();

    std::string loaded;
    for (const auto& log : fs::directory_iterator(loader_log.path())) {
      loaded += test::read_file(log.path());
    }
    ASSERT_NE(loaded.find("file=libc.so.6"), std::string::npos) << "no loader record";
    EXPECT_EQ(loaded.find("file=libgtk-3.so.0") != std::string::npos, row.loads_toolkit)
        << row.args.back();
    EXPECT_EQ(loaded.find("file=libwebkit2gtk-4.1.so.0") != std::string::npos, row.loads_toolkit)
        << row.args.back();
    // The module comes from the program's own memory file, never from a path on disk.
    EXPECT_EQ(loaded.find("file=/proc/self/fd/") != std::string::npos, row.loads_toolkit)
        << row.args.back();
    EXPECT_EQ(loaded.find("velmoran-window.so"), std::string::npos) << row.args.back();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(LauncherProcess, PrepareWithoutSettingsFolder) {
  struct Row {
    const char* why;
    std::map<std::string, std::string> env;
  };
  const Row rows[] = {
      {"no HOME, no XDG_DATA_HOME", test::base_environment()},
      {"relative HOME", test::base_environment({{"HOME", "relative/home"}})},
      {"relative XDG_DATA_HOME, no HOME", test::base_environment({{"XDG_DATA_HOME", "data"}})},
      {"empty HOME", test::base_environment({{"HOME", ""}})},
  };
  for (const auto& row : rows) {
    test::ChildOptions options;
    options.environment = row.env;
    options.working_folder = home.path().string();
    const auto result = run({"--prepare-minigame"}, options);
    EXPECT_EQ(result.exit_status, 1) << row.why;
    EXPECT_EQ(result.out, "") << row.why;
    EXPECT_EQ(result.err, "Нет папки настроек.\n") << row.why;
    EXPECT_FALSE(created_anything()) << row.why;
  }
}

TEST_F(LauncherProcess, PrepareUsesXdgDataHomeWhenAbsolute) {
  test::TempDir data;
  test::ChildOptions options;
  options.environment = test::base_environment(
      {{"HOME", home.path().string()}, {"XDG_DATA_HOME", data.path().string()}});
  const auto result = prepare(options);
  EXPECT_TRUE(fs::is_regular_file(data / "velmoran/settings.json"));
  EXPECT_FALSE(created_anything());
  EXPECT_TRUE(result.out.starts_with("Установи клиент мини-игр.: 0 / 0\n")) << result.out;
}

TEST_F(LauncherProcess, PrepareCreatesFoldersAndPrintsFirstProgressLine) {
  const auto result = prepare();
  EXPECT_TRUE(result.out.starts_with("Установи клиент мини-игр.: 0 / 0\n")) << result.out;
  EXPECT_EQ(result.exit_status, 1) << "the empty site has no build";
  for (const char* folder : {"instances/minigame", "runtime", "cache", "logs"}) {
    EXPECT_TRUE(fs::is_directory(settings_folder() / folder)) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(settings_folder() / "settings.json"));
}

TEST_F(LauncherProcess, PrepareReportsInstalledBuildInFirstLine) {
  test::write_file(settings_folder() / "instances/minigame/.velmoran-installed.json", "");
  const auto result = prepare();
  EXPECT_TRUE(result.out.starts_with("Сборка готова к запуску.: 0 / 0\n")) << result.out;
}

TEST_F(LauncherProcess, PrepareRepairsDamagedSettings) {
  test::write_file(settings_folder() / "settings.json", "{ not json");
  const auto result = prepare();
  EXPECT_TRUE(result.out.starts_with("Установи клиент мини-игр.: 0 / 0\n")) << result.out;
  int backups = 0;
  for (const auto& entry : fs::directory_iterator(settings_folder())) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("settings-backup-") && name.ends_with(".json")) {
      ++backups;
      EXPECT_EQ(test::read_file(entry.path()), "{ not json");
    }
  }
  EXPECT_EQ(backups, 1);
  EXPECT_NE(test::read_file(settings_folder() / "settings.json"), "{ not json");
}

TEST_F(LauncherProcess, PrepareWithASettingsFileThatIsAFifoEndsWithTheBackupMessage) {
  // Nothing ever writes to it: a start that waited on it would run into the child's limit.
  fs::create_directories(settings_folder());
  ASSERT_EQ(mkfifo((settings_folder() / "settings.json").c_str(), 0600), 0);
  const auto result = prepare();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Не удалось сохранить копию повреждённых настроек.\n");
  EXPECT_EQ(fs::status(settings_folder() / "settings.json").type(), fs::file_type::fifo);
}

// The signals' handling of a running program, from /proc/PID/status.
struct SignalHandling {
  uint64_t ignored = 0;
  uint64_t blocked = 0;
};

SignalHandling signal_handling_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  SignalHandling handling;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) handling.ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.starts_with("SigBlk:")) handling.blocked = std::stoull(line.substr(7), nullptr, 16);
  }
  return handling;
}

constexpr uint64_t signal_bit(int signal) { return uint64_t{1} << (signal - 1); }

// A loopback port that takes connections into its queue and never answers them.
class SilentPort {
 public:
  SilentPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 4) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("no loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int port() const { return port_; }
  // True once a connection waits in the queue, false when none came within `limit`.
  bool connected_within(std::chrono::milliseconds limit) const {
    pollfd queue{fd_, POLLIN, 0};
    return poll(&queue, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_;
  int port_ = 0;
};

// A parent may start the program with SIGCHLD ignored and blocked (exec hands both on); with it
// ignored the kernel reaps every child itself and no exit code can be read. The prepare mode is
// caught in its first request to a site that never answers, and is looked at there.
TEST_F(LauncherProcess, StartPutsTheChildSignalBackWhateverTheParentLeft) {
  constexpr std::chrono::seconds LIMIT{60};
  if (!shared_site) shared_site.emplace();  // only for its authority's file
  const SilentPort site;
  auto variables = environment(home.path());
  variables["VELMORAN_TEST_SITE_BASE_URL"] = "https://127.0.0.1:" + std::to_string(site.port());
  variables["VELMORAN_TEST_TRUSTED_ROOTS"] = (shared_site->pki / "ca.pem").string();
  variables["VELMORAN_TEST_UPDATER_PUBKEY"] = std::string(152, 'A');
  std::vector<std::string> texts;
  for (const auto& [name, value] : variables) texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {"env", "--ignore-signal=CHLD", "--block-signal=CHLD",
                                        VELMORAN_TESTSITE_EXE, "--prepare-minigame"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  for (const int stream : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&quiet, stream, "/dev/null", O_RDWR, 0);
  }
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, "/usr/bin/env", &quiet, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);

  const bool connected = site.connected_within(LIMIT);
  const auto handling = signal_handling_of(pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(connected) << "no request within " << LIMIT.count() << " s";
  EXPECT_EQ(handling.ignored & signal_bit(SIGCHLD), 0u) << "SIGCHLD still ignored";
  EXPECT_EQ(handling.blocked & signal_bit(SIGCHLD), 0u) << "SIGCHLD still blocked";
  EXPECT_NE(handling.ignored & signal_bit(SIGPIPE), 0u) << "the program's own choice";
}

TEST_F(LauncherProcess, ClosedOrBrokenStdoutChangesNothing) {
  const auto reference = prepare();
  for (bool closed : {true, false}) {
    test::TempDir other_home;
    test::ChildOptions options;
    options.close_stdout = closed;
    options.stdout_reader_gone = !closed;
    options.environment = environment(other_home.path());
    const auto result = prepare(options);
    EXPECT_EQ(result.signal, 0) << "closed=" << closed;
    EXPECT_EQ(result.exit_status, reference.exit_status) << "closed=" << closed;
    EXPECT_EQ(result.err, reference.err) << "closed=" << closed;
    // A file opened later must not land on the closed fd 1: settings.json is whole.
    const auto settings = test::read_file(other_home / ".local/share/velmoran/settings.json");
    EXPECT_TRUE(settings.starts_with("{\n")) << settings;
    EXPECT_EQ(settings.find("Установи"), std::string::npos);
  }
  const auto version = [&] {
    test::ChildOptions options;
    options.stdout_reader_gone = true;
    return run({"--version"}, options);
  }();
  EXPECT_EQ(version.signal, 0);
  EXPECT_EQ(version.exit_status, 0);
}

}  // namespace
}  // namespace velmoran::main
