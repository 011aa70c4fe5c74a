/*
 * Starts the test build either to its end, through run_child, or in the background with
 * posix_spawn, and reads the progress lines it prints. testsite_environment adds HOME and the
 * three site variables to base_environment, and both ways of starting pass only that map as the
 * child's environment. A RunningTestsite stores the child's wait status in wait_status_ once it is
 * known, and running, kill_now, wait and the destructor all check it first, so the child is reaped
 * once. Its output goes to two files in the given folder, which wait and out_so_far read back.
 */
#include "testsite.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <stdexcept>

#include "temp_dir.h"

namespace velmoran::test {

std::map<std::string, std::string> testsite_environment(const std::filesystem::path& home,
                                                         const TestSiteAddress& site) {
  // HOME decides where the launcher keeps its data (see instance_folder), and the three
  // VELMORAN_TEST_ variables are the ones the test build refuses to start without.
  return base_environment({{"HOME", home.string()},
                           {"VELMORAN_TEST_SITE_BASE_URL", site.base_url},
                           {"VELMORAN_TEST_TRUSTED_ROOTS", site.trusted_roots.string()},
                           {"VELMORAN_TEST_UPDATER_PUBKEY", site.public_key}});
}

ChildResult run_testsite(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::seconds timeout) {
  ChildOptions options;
  // The executable path is argv[0], and the caller's arguments follow it.
  options.arguments = {VELMORAN_TESTSITE_EXE};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = environment;
  options.timeout = timeout;
  return run_child(VELMORAN_TESTSITE_EXE, options);
}

std::filesystem::path instance_folder(const std::filesystem::path& home) {
  return home / ".local/share/velmoran/instances/minigame";
}

RunningTestsite::RunningTestsite(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment,
                                 const std::filesystem::path& folder)
    : out_(folder / "stdout.txt"), err_(folder / "stderr.txt") {
  // The open actions run in the child, so the folder must already exist for O_CREAT to succeed.
  std::filesystem::create_directories(folder);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so the program can never wait for the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC empties files left by an earlier run in the same folder, so out_so_far sees only this
  // run.
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv_text = {VELMORAN_TESTSITE_EXE};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_text;
  // Only the given map reaches the child; nothing is inherited from the test process.
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> argv;
  // These pointers point into argv_text and env_text, which stay alive until posix_spawn has
  // returned.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int spawned =
      posix_spawn(&pid_, VELMORAN_TESTSITE_EXE, &actions, nullptr, argv.data(), envp.data());
  // The actions are destroyed whether or not the spawn succeeded.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start the test build");
}

RunningTestsite::~RunningTestsite() {
  // A child that still runs is killed and reaped, so no stray process outlives the test.
  if (!wait_status_) kill_now();
}

bool RunningTestsite::running() {
  if (wait_status_) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs and pid_ once it has ended. Only then is
  // the status stored.
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) wait_status_ = status;
  return !wait_status_;
}

void RunningTestsite::kill_now() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  wait();
}

ChildResult RunningTestsite::wait() {
  if (!wait_status_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    wait_status_ = status;
  }
  ChildResult result;
  // Only one of the two fields is set: exit_status for a normal end, signal for a killed child,
  // for example SIGKILL after kill_now.
  if (WIFEXITED(*wait_status_)) result.exit_status = WEXITSTATUS(*wait_status_);
  if (WIFSIGNALED(*wait_status_)) result.signal = WTERMSIG(*wait_status_);
  result.out = read_file(out_);
  result.err = read_file(err_);
  return result;
}

std::string RunningTestsite::out_so_far() const { return read_file(out_); }

// For example, "Downloading: 3 / 10\n" gives one line {"Downloading", 3, 10}. An empty text gives
// an empty vector and not nullopt. A number with a leading zero, such as "03", does not match.
std::optional<std::vector<ProgressLine>> progress_lines(const std::string& out) {
  static const std::regex form("(.+): (0|[1-9][0-9]*) / (0|[1-9][0-9]*)");
  if (!out.empty() && out.back() != '\n') return std::nullopt;
  std::vector<ProgressLine> lines;
  std::size_t start = 0;
  // Each turn takes the text up to the next line feed. The check above ensures no text follows the
  // last one.
  for (auto end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
    const std::string line = out.substr(start, end - start);
    std::smatch parts;
    if (!std::regex_match(line, parts, form)) return std::nullopt;
    lines.push_back(ProgressLine{parts[1].str(), std::stoull(parts[2].str()),
                                 std::stoull(parts[3].str())});
    start = end + 1;
  }
  return lines;
}

}  // namespace velmoran::test
