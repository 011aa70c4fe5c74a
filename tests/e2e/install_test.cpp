// `--prepare-minigame` of the test build from the outside, as an installer script runs it: a
// generated build signed with a real minisign key, served over HTTPS by a scripted server on
// loopback with a certificate of a test authority, a private HOME. Each check looks only at
// what a player or a script can see: exit status, console lines, the files in the instance
// folder, and the requests the server received.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "build_fixture.h"
#include "child_process.h"
#include "https_file_server.h"
#include "main/settings.h"
#include "os/system.h"
#include "server_process.h"
#include "temp_dir.h"
#include "testsite.h"

namespace velmoran::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string NOT_INSTALLED_LINE = "Установи клиент мини-игр.: 0 / 0\n";
const std::string READY_LINE = "Сборка готова к запуску.: 0 / 0\n";
const std::string FILES_MESSAGE = "Проверяем и загружаем файлы клиента…";

std::string url_path(const FixtureFile& file) { return "/" + file.url_path; }

// A loopback port that nothing listens on: bound for a moment and let go again.
// A loopback port where nothing listens. The socket stays bound (but never listens) for the
// life of the test process, so connections are refused and no other test's server can be
// given the same port meanwhile.
int closed_port() {
  struct Reserved {
    int fd = -1;
    int port = 0;
    Reserved() {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find a free port");
      }
      port = ntohs(address.sin_port);
    }
    ~Reserved() { close(fd); }
  };
  static const Reserved reserved;
  return reserved.port;
}

// Waits until `ready` holds; the limit only keeps a run that never gets there from hanging.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 120s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A route step that sends a file in small, slow pieces: what a poor connection looks like.
nlohmann::json slow_serve(uint64_t size, std::chrono::milliseconds whole_time) {
  const uint64_t pieces = 12;
  return {{"serve", {{"piece", std::max<uint64_t>(size / pieces, 1)},
                     {"piece_delay", static_cast<double>(whole_time.count()) / 1000.0 / pieces}}}};
}

// One server with its authority, the build in each runtime format it was asked for, and one
// player's HOME. Making the authority and the builds and starting the server is the dear part,
// so every case of the test process shares one site: each takes it through fresh(), which gives
// a new player (an empty HOME) and puts the site back as it was made.
class Site {
 public:
  // The site of this test process with the build of `runtime_format` on it, as start_over()
  // leaves it. Made on first use; the cases of one process run one after another.
  static Site& fresh(const std::string& runtime_format = "tar.gz") {
    static Site site;
    site.start_over(runtime_format);
    return site;
  }

  // Every file of the build and both manifest documents, each answered by `step(file)` when
  // that gives a step, else served whole and fast.
  void serve(const std::function<nlohmann::json(const FixtureFile&)>& step = {}) {
    nlohmann::json routes = nlohmann::json::object();
    for (const auto& file : fixture().files()) {
      auto& route = routes[url_path(file)];
      route["file"] = fixture().served_file(file).string();
      if (step) {
        if (auto chosen = step(file); !chosen.is_null()) route["steps"] = {chosen};
      }
    }
    routes[manifest_path()]["file"] = fixture().manifest_file().string();
    routes[manifest_path() + ".sig"]["file"] = fixture().signature_file().string();
    if (!manifest_step_.is_null()) routes[manifest_path()]["steps"] = {manifest_step_};
    routes.erase(missing_route_);
    server_.set_routes(routes);
  }
  void drop_route(const std::string& path) {
    missing_route_ = path;
    serve();
  }
  // The manifest answered by `step` from now on.
  void answer_manifest_with(nlohmann::json step) {
    manifest_step_ = std::move(step);
    serve();
  }

  // The good build of `runtime_format`, every route served whole and fast, an empty request
  // log, and a player who has never run the launcher.
  void start_over(const std::string& runtime_format = "tar.gz") {
    missing_route_.clear();
    manifest_step_ = nullptr;
    current_ = &published(runtime_format);
    // The good documents as first published; a case may have published a variant since.
    write_file(fixture().manifest_file(), current_->manifest);
    write_file(fixture().signature_file(), current_->signature);
    serve();
    server_.clear_log();
    home_ = work_ / ("home-" + std::to_string(++players_));
    fs::create_directories(home_);
  }

  ChildResult prepare() const { return run_testsite({"--prepare-minigame"}, environment()); }
  std::map<std::string, std::string> environment() const {
    return testsite_environment(home_, {server_.url(""), pki_ / "ca.pem", fixture().public_key()});
  }

  // The paths of the build files the server was asked for since the log was last cleared.
  std::multiset<std::string> downloaded() const {
    std::multiset<std::string> paths;
    for (const auto& request : server_.requests()) {
      if (!request.path.starts_with("/downloads/")) paths.insert(request.path);
    }
    return paths;
  }

  static std::string manifest_path() { return "/" + std::string(BuildFixture::MANIFEST_URL_PATH); }

  const fs::path& work() const { return work_.path(); }
  const fs::path& home() const { return home_; }
  fs::path instance() const { return instance_folder(home_); }
  fs::path in_instance(const std::string& path) const { return instance() / path; }
  const BuildFixture& fixture() const { return current_->fixture; }
  HttpsFileServer& server() { return server_; }

 private:
  // A build as made and published for this server, with its good documents kept.
  struct Published {
    Published(const fs::path& folder, const std::string& runtime_format,
              const std::string& base_url)
        : fixture(folder, "small", runtime_format) {
      fixture.publish(base_url);
      manifest = read_file(fixture.manifest_file());
      signature = read_file(fixture.signature_file());
    }
    BuildFixture fixture;
    std::string manifest;
    std::string signature;
  };

  Site() : pki_(make_test_pki(work_ / "pki")), server_(work_ / "server", pki_) {}
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  Published& published(const std::string& runtime_format) {
    auto& build = builds_[runtime_format];
    if (!build) {
      build = std::make_unique<Published>(work_ / ("build-" + runtime_format), runtime_format,
                                          server_.url(""));
    }
    return *build;
  }

  TempDir work_;
  fs::path pki_;
  HttpsFileServer server_;
  std::map<std::string, std::unique_ptr<Published>> builds_;  // by runtime format
  const Published* current_ = nullptr;
  fs::path home_;
  int players_ = 0;
  std::string missing_route_;
  nlohmann::json manifest_step_;
};

std::vector<fs::path> files_below(const fs::path& folder, const std::function<bool(const fs::path&)>& keep) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (keep(it->path())) found.push_back(it->path());
  }
  return found;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Everything a finished install must leave, checked against the generator's description.
// `left_before` are entries beside the runtime folder that were there before the run (a run
// killed while it unpacked leaves its temporary folder; no later run owns it).
void expect_complete_build(const Site& site, const Mods& mods = {},
                           const std::set<std::string>& left_before = {}) {
  const auto& fixture = site.fixture();
  std::set<std::string> wanted_paths;
  std::set<std::string> managed_mods;
  for (const auto& file : fixture.wanted(mods)) {
    wanted_paths.insert(file.path);
    if (file.path.starts_with("mods/")) managed_mods.insert(file.path);
    EXPECT_TRUE(fs::is_regular_file(site.in_instance(file.path))) << file.path;
    EXPECT_EQ(file_sha256(site.in_instance(file.path)), file.sha256) << file.path;
  }
  for (const auto& file : fixture.files()) {
    if (!wanted_paths.contains(file.path)) {
      EXPECT_FALSE(fs::exists(site.in_instance(file.path))) << file.path << " is not for this machine";
    }
  }
  const auto partial = files_below(site.instance(), [](const fs::path& p) {
    return p.extension() == ".part";
  });
  EXPECT_TRUE(partial.empty()) << partial.front();

  const auto& runtime = fixture.runtime();
  const fs::path runtime_folder = site.in_instance(runtime.directory);
  EXPECT_EQ(read_file(runtime_folder / ".velmoran-runtime"), fixture.file(runtime.archive).hash);
  for (const auto& file : runtime.files) {
    const fs::path placed = runtime_folder / file.path;
    EXPECT_EQ(file_sha256(placed), file.sha256) << file.path;
    struct stat info {};
    ASSERT_EQ(stat(placed.c_str(), &info), 0) << file.path;
    EXPECT_EQ(info.st_mode & 0111, file.mode & 0111) << file.path;
  }
  // Java must be a program that runs, not only a file of the right bytes.
  ChildOptions java;
  java.arguments = {(runtime_folder / "jdk-25/bin/java").string(), "-version"};
  java.environment = base_environment();
  const auto ran = run_child(java.arguments.front(), java);
  EXPECT_EQ(ran.exit_status, 0);
  EXPECT_NE(ran.out.find("openjdk version \"25\""), std::string::npos) << ran.out;
  auto beside_runtime = names_in(runtime_folder.parent_path());
  beside_runtime.erase(runtime_folder.filename().string());
  for (const auto& name : left_before) beside_runtime.erase(name);
  EXPECT_EQ(beside_runtime, std::set<std::string>{}) << "unpacking left folders behind";

  EXPECT_EQ(read_file(site.in_instance(".velmoran-installed.json")),
            "\"" + fixture.version() + "\"");
  EXPECT_EQ(read_file(site.in_instance(".velmoran-manifest.json")),
            read_file(fixture.manifest_file()));
  EXPECT_EQ(read_file(site.in_instance(".velmoran-manifest.json.sig")),
            read_file(fixture.signature_file()));
  const auto managed = nlohmann::json::parse(read_file(site.in_instance(".velmoran-managed.json")));
  ASSERT_TRUE(managed.is_array());
  EXPECT_EQ(managed.get<std::set<std::string>>(), managed_mods);
  EXPECT_EQ(managed.size(), managed_mods.size());
}

uint64_t total_size(const std::vector<FixtureFile>& files) {
  uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

void expect_success(const ChildResult& result, const std::string& first_line) {
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with(first_line)) << result.out;
  EXPECT_TRUE(progress_lines(result.out)) << result.out;
}

TEST(Install, FreshInstallPlacesVerifiesAndReports) {
  for (const char* format : {"tar.gz", "zip"}) {
    SCOPED_TRACE(format);
    Site& site = Site::fresh(format);
    // One file is held at the server until the run has printed a line of the files phase, so
    // that such a line comes however fast the rest goes; lines come every 20 ms meanwhile.
    const fs::path release = site.work() / (site.home().filename().string() + "-release");
    const auto& held = site.fixture().file("mods/fabric-api.jar");
    site.serve([&](const FixtureFile& file) {
      return file.path == held.path ? nlohmann::json{{"serve", nlohmann::json::object()},
                                                     {"hold_until", release.string()}}
                                    : nlohmann::json();
    });
    auto environment = site.environment();
    environment["VELMORAN_TEST_PROGRESS_INTERVAL_MS"] = "20";
    RunningTestsite run({"--prepare-minigame"}, environment, site.work() / "fresh");
    // A run that ends before it (on an error, say) is not waited for.
    EXPECT_TRUE(wait_for([&] {
      return run.out_so_far().find("\n" + FILES_MESSAGE + ": ") != std::string::npos ||
             !run.running();
    })) << run.out_so_far();
    write_file(release, "");
    const auto result = run.wait();
    expect_success(result, NOT_INSTALLED_LINE);
    expect_complete_build(site);

    const auto lines = progress_lines(result.out).value_or(std::vector<ProgressLine>{});
    const uint64_t total = total_size(site.fixture().wanted(Mods{}));
    bool saw_files_phase = false;
    uint64_t completed = 0;
    for (const auto& line : lines) {
      if (line.message != FILES_MESSAGE) continue;
      saw_files_phase = true;
      EXPECT_EQ(line.total, total);
      EXPECT_GE(line.completed, completed) << "progress went back";
      EXPECT_LE(line.completed, total);
      completed = line.completed;
    }
    EXPECT_TRUE(saw_files_phase) << result.out;

    // Every file once, the platform's own copy of the shared path included.
    std::multiset<std::string> expected;
    for (const auto& file : site.fixture().wanted(Mods{})) expected.insert(url_path(file));
    EXPECT_EQ(site.downloaded(), expected);
  }
}

TEST(Install, SecondRunOverAnInstalledBuildDownloadsNothing) {
  Site& site = Site::fresh();
  expect_success(site.prepare(), NOT_INSTALLED_LINE);
  site.server().clear_log();

  const auto result = site.prepare();
  expect_success(result, READY_LINE);
  EXPECT_EQ(site.downloaded(), std::multiset<std::string>{});
  std::vector<std::string> asked;
  for (const auto& request : site.server().requests()) asked.push_back(request.path);
  EXPECT_EQ(asked, (std::vector<std::string>{Site::manifest_path(), Site::manifest_path() + ".sig"}));
  expect_complete_build(site);
}

void overwrite_keeping_size(const fs::path& file) {
  write_file(file, std::string(fs::file_size(file), 'x'));
}

TEST(Install, DamagedOrMissingFilesAreRepaired) {
  Site& site = Site::fresh();
  expect_success(site.prepare(), NOT_INSTALLED_LINE);
  const auto& fixture = site.fixture();
  const auto& library = fixture.file("libraries/net/velmoran/lib001/1.0/lib001-1.0.jar");
  const auto& other_library = fixture.file("libraries/net/velmoran/lib002/2.0/lib002-2.0.jar");
  const auto& natives = fixture.file("libraries/org/lwjgl/lwjgl-natives.jar");
  const auto& mod = fixture.file("mods/sodium.jar");
  const auto& index = fixture.file("assets/indexes/26.2.json");
  const FixtureFile* asset = nullptr;
  for (const auto& file : fixture.files()) {
    if (file.path.starts_with("assets/objects/")) asset = &file;
  }
  ASSERT_NE(asset, nullptr);
  const fs::path runtime = site.in_instance(fixture.runtime().directory);

  struct Row {
    const char* damage;
    std::function<void()> apply;
    std::vector<const FixtureFile*> downloaded;
    const std::string& first_line = READY_LINE;  // what the status says before the run
  };
  const Row rows[] = {
      {"a library with other bytes of the same size",
       [&] { overwrite_keeping_size(site.in_instance(library.path)); }, {&library}},
      {"a library cut short",
       [&] { fs::resize_file(site.in_instance(other_library.path), other_library.size / 2); },
       {&other_library}},
      {"the platform's natives replaced by the other platform's",
       [&] {
         fs::copy_file(fixture.served_file(fixture.file(natives.path, "windows")),
                       site.in_instance(natives.path), fs::copy_options::overwrite_existing);
       },
       {&natives}},
      {"a mod deleted", [&] { fs::remove(site.in_instance(mod.path)); }, {&mod}},
      {"an asset deleted", [&] { fs::remove(site.in_instance(asset->path)); }, {asset}},
      {"two files damaged at once",
       [&] {
         fs::remove(site.in_instance(index.path));
         write_file(site.in_instance(library.path), "short");
       },
       {&index, &library}},
      {"the runtime marker of another archive",
       [&] { write_file(runtime / ".velmoran-runtime", std::string(64, '0')); }, {}},
      {"java deleted from the runtime",
       [&] { fs::remove(runtime / "jdk-25/bin/java"); }, {}},
      {"the runtime folder deleted", [&] { fs::remove_all(runtime); }, {}},
      {"the markers deleted",
       [&] {
         for (const char* marker : {".velmoran-installed.json", ".velmoran-manifest.json",
                                    ".velmoran-manifest.json.sig", ".velmoran-managed.json"}) {
           fs::remove(site.in_instance(marker));
         }
       },
       {},
       NOT_INSTALLED_LINE},
      {"a managed list that is not JSON",
       [&] { write_file(site.in_instance(".velmoran-managed.json"), "[\"mods/"); }, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.damage);
    row.apply();
    site.server().clear_log();
    expect_success(site.prepare(), row.first_line);
    std::multiset<std::string> expected;
    for (const auto* file : row.downloaded) expected.insert(url_path(*file));
    EXPECT_EQ(site.downloaded(), expected);
    expect_complete_build(site);
  }
}

TEST(Install, FilesThePlayerMayChangeAreLeftAlone) {
  Site& site = Site::fresh();
  expect_success(site.prepare(), NOT_INSTALLED_LINE);
  const auto& fixture = site.fixture();
  const FixtureFile* asset = nullptr;
  for (const auto& file : fixture.files()) {
    if (file.path.starts_with("assets/objects/")) asset = &file;
  }
  ASSERT_NE(asset, nullptr);
  // Assets are known by their size alone, so a same-sized change goes unnoticed; the settings
  // file is the player's once it exists; mods the launcher never placed are the player's too.
  overwrite_keeping_size(site.in_instance(asset->path));
  write_file(site.in_instance("config/options.txt"), "lang:en_us\n");
  write_file(site.in_instance("mods/players-own.jar"), "mine");
  site.server().clear_log();

  expect_success(site.prepare(), READY_LINE);
  EXPECT_EQ(site.downloaded(), std::multiset<std::string>{});
  EXPECT_EQ(read_file(site.in_instance(asset->path)), std::string(asset->size, 'x'));
  EXPECT_EQ(read_file(site.in_instance("config/options.txt")), "lang:en_us\n");
  EXPECT_EQ(read_file(site.in_instance("mods/players-own.jar")), "mine");
}

TEST(Install, ModSwitchesAddAndRemoveTheirFiles) {
  Site& site = Site::fresh();
  expect_success(site.prepare(), NOT_INSTALLED_LINE);
  write_file(site.in_instance("mods/players-own.jar"), "mine");
  const fs::path settings = site.home() / ".local/share/velmoran/settings.json";
  struct Row {
    Mods mods;
  };
  const Row rows[] = {{{.minimap = true, .fps = false, .effects = true}},
                      {{.minimap = false, .fps = false, .effects = false}},
                      {{.minimap = true, .fps = true, .effects = true}},
                      {{}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "minimap " << row.mods.minimap << ", fps " << row.mods.fps
                                    << ", effects " << row.mods.effects);
    Preferences preferences = main::default_preferences(main::memory_bounds(os::total_physical_memory()));
    preferences.mods = row.mods;
    write_file(settings, main::render_settings_document(preferences));
    expect_success(site.prepare(), READY_LINE);
    expect_complete_build(site, row.mods);
    EXPECT_EQ(read_file(site.in_instance("mods/players-own.jar")), "mine");
    EXPECT_EQ(read_file(settings), main::render_settings_document(preferences)) << "settings kept";
  }
}

void expect_failure(const ChildResult& result, const std::string& message) {
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, message + "\n");
  EXPECT_TRUE(result.out.starts_with(NOT_INSTALLED_LINE)) << result.out;
  EXPECT_TRUE(progress_lines(result.out)) << result.out;
}

TEST(Install, RefusedBuildsEndWithTheirMessage) {
  const std::string not_verified = "Подпись сборки не прошла проверку.";
  struct Row {
    const char* why;
    std::function<void(Site&)> arrange;
    std::string message;
    bool nothing_written;  // refused before any file was touched
  };
  const Row rows[] = {
      {"manifest changed after signing",
       [](Site& s) { s.fixture().publish(s.server().url(""), "tampered"); }, not_verified, true},
      {"signed with another key",
       [](Site& s) { s.fixture().publish(s.server().url(""), "other-key"); }, not_verified, true},
      {"legacy signature",
       [](Site& s) { s.fixture().publish(s.server().url(""), "legacy"); }, not_verified, true},
      {"a path out of the instance folder",
       [](Site& s) { s.fixture().publish(s.server().url(""), "unsafe-path"); },
       "Небезопасный путь в сборке.", true},
      {"no manifest on the site", [](Site& s) { s.drop_route(Site::manifest_path()); },
       "Файлы сборки недоступны (HTTP 404).", true},
      {"no signature on the site",
       [](Site& s) { s.drop_route(Site::manifest_path() + ".sig"); },
       "Файлы сборки недоступны (HTTP 404).", true},
      {"a listed file the site does not have",
       [](Site& s) { s.fixture().publish(s.server().url(""), "missing-file"); },
       "Файл config/absent.txt недоступен (HTTP 404).", false},
  };
  Site& site = Site::fresh();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    site.start_over();
    row.arrange(site);
    const auto result = site.prepare();
    expect_failure(result, row.message);
    EXPECT_FALSE(fs::exists(site.in_instance(".velmoran-installed.json")));
    if (row.nothing_written) {
      EXPECT_TRUE(fs::is_empty(site.instance()));
      EXPECT_EQ(site.downloaded(), std::multiset<std::string>{});
    }
  }
}

// A refused build leaves the installed one as it was and fetches none of its files: refused by
// its signature, or by the validation, which runs while the up-to-date tests of the installed
// files (the runtime archive's digest first) are already under way.
TEST(Install, FailedRunKeepsTheEarlierInstall) {
  struct Row {
    const char* variant;
    std::string message;
  };
  const Row rows[] = {
      {"tampered", "Подпись сборки не прошла проверку."},
      {"unsafe-path", "Небезопасный путь в сборке."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.variant);
    Site& site = Site::fresh();
    expect_success(site.prepare(), NOT_INSTALLED_LINE);
    site.fixture().publish(site.server().url(""), row.variant);
    site.server().clear_log();
    const auto result = site.prepare();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, row.message + "\n");
    EXPECT_TRUE(result.out.starts_with(READY_LINE)) << result.out;
    EXPECT_EQ(site.downloaded(), std::multiset<std::string>{});
    // The build on disk is still the signed one, with the markers of the run that installed it.
    site.fixture().publish(site.server().url(""));
    const auto good_manifest = read_file(site.fixture().manifest_file());
    EXPECT_EQ(read_file(site.in_instance(".velmoran-manifest.json")), good_manifest);
    EXPECT_EQ(read_file(site.in_instance(".velmoran-installed.json")),
              "\"" + site.fixture().version() + "\"");
    // Its files too: the signed build again needs none of them.
    site.server().clear_log();
    expect_success(site.prepare(), READY_LINE);
    EXPECT_EQ(site.downloaded(), std::multiset<std::string>{});
  }
}

// The runtime is unpacked while the other files still come: every other file is held at the
// server until a complete staged runtime (its marker written) stands beside the runtime folder,
// so the install only ends if the archive went first and its unpacking did not wait for the
// rest. When one of the held files then fails, the run ends with that file's message and takes
// the staged runtime away with it; the next run installs everything.
TEST(Install, TheRuntimeIsUnpackedWhileTheOtherFilesCome) {
  struct Row {
    const char* name;
    bool a_held_file_fails;
  };
  Site& site = Site::fresh();
  for (const Row& row : {Row{"all held files come", false}, Row{"a held file fails", true}}) {
    SCOPED_TRACE(row.name);
    site.start_over();
    const auto& runtime = site.fixture().runtime();
    const fs::path runtime_parent = site.in_instance(runtime.directory).parent_path();
    const std::string staged_marker = (runtime_parent / ".tmp*" / ".velmoran-runtime").string();
    const auto wanted = site.fixture().wanted({});
    const FixtureFile* failing = nullptr;
    for (const auto& file : wanted) {
      if (file.path != runtime.archive && file.path.starts_with("libraries/")) failing = &file;
    }
    ASSERT_NE(failing, nullptr);
    site.serve([&](const FixtureFile& file) -> nlohmann::json {
      if (file.path == runtime.archive) return nullptr;
      nlohmann::json step = {{"serve", nlohmann::json::object()}, {"hold_until", staged_marker}};
      if (row.a_held_file_fails && file.path == failing->path) {
        step = {{"status", 404}, {"hold_until", staged_marker}};
      }
      return step;
    });
    const auto result = site.prepare();
    if (!row.a_held_file_fails) {
      expect_success(result, NOT_INSTALLED_LINE);
      expect_complete_build(site);
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Файл " + failing->path + " недоступен (HTTP 404).\n");
    EXPECT_EQ(names_in(runtime_parent), std::set<std::string>{})
        << "the staged runtime of a failed run stayed";
    EXPECT_FALSE(fs::exists(site.in_instance(".velmoran-installed.json")));
    site.serve();
    expect_success(site.prepare(), NOT_INSTALLED_LINE);
    expect_complete_build(site);
  }
}

// Runs that end after the launcher's five attempts. The test build is given pauses and limits
// far below the release's, so that no case waits out a real one; the release's own values are
// checked where the release configuration is linked (tests/game_signature).
struct UnreachableRow {
  const char* name;
  const char* why;
  std::function<void(Site&, std::map<std::string, std::string>&)> arrange;
  std::string message;
};

const std::string MANIFEST_UNREACHABLE =
    "Не удалось загрузить manifest.json после 5 попыток: нет соединения с сервером. "
    "Проверь интернет и повтори.";

// The limits the rows trip, a few hundred milliseconds, are far below what the server holds back
// (a minute), and the slow manifest's pieces, five seconds apart, stay within the release's stall
// limit: only the limit a row names can end its attempts. The stall limit also bounds the
// healthy files of its row; one of them that trips it is fetched again, and the row still ends
// on the stalled file.
const UnreachableRow UNREACHABLE_ROWS[] = {
    {"Refused", "nothing listens at the address",
     [](Site&, std::map<std::string, std::string>& environment) {
       environment["VELMORAN_TEST_SITE_BASE_URL"] =
           "https://127.0.0.1:" + std::to_string(closed_port());
     },
     MANIFEST_UNREACHABLE},
    {"Untrusted", "a certificate of an authority the launcher does not trust",
     [](Site& s, std::map<std::string, std::string>& environment) {
       environment["VELMORAN_TEST_TRUSTED_ROOTS"] = (s.work() / "pki/other-ca.pem").string();
     },
     MANIFEST_UNREACHABLE},
    {"Unavailable", "a file answered with 503 every time",
     [](Site& s, std::map<std::string, std::string>&) {
       s.serve([](const FixtureFile& file) {
         return file.path == "mods/fabric-api.jar" ? nlohmann::json{{"status", 503}}
                                                   : nlohmann::json();
       });
     },
     "Не удалось загрузить mods/fabric-api.jar после 5 попыток: сервер ответил HTTP 503. "
     "Проверь интернет и повтори установку — уже скачанное сохранится."},
    {"Stalled", "a file whose body stops coming every time, past the stall limit",
     [](Site& s, std::map<std::string, std::string>& environment) {
       s.serve([](const FixtureFile& file) {
         return file.path == "mods/fabric-api.jar"
                    ? nlohmann::json{{"serve", {{"stall_after", 100}, {"stall", 60}}}}
                    : nlohmann::json();
       });
       environment["VELMORAN_TEST_STALL_LIMIT_MS"] = "400";
     },
     "Не удалось загрузить mods/fabric-api.jar после 5 попыток: сервер перестал отвечать. "
     "Проверь интернет и повтори установку — уже скачанное сохранится."},
    {"SlowManifest", "a manifest that keeps coming, too slowly to end within its request limit",
     [](Site& s, std::map<std::string, std::string>& environment) {
       s.answer_manifest_with(slow_serve(fs::file_size(s.fixture().manifest_file()), 60s));
       environment["VELMORAN_TEST_MANIFEST_LIMIT_MS"] = "250";
     },
     "Не удалось загрузить manifest.json после 5 попыток: сервер перестал отвечать. "
     "Проверь интернет и повтори."},
};

void PrintTo(const UnreachableRow& row, std::ostream* out) { *out << row.why; }

class UnreachableSite : public ::testing::TestWithParam<UnreachableRow> {};

TEST_P(UnreachableSite, EndsAfterFiveAttempts) {
  Site& site = Site::fresh();
  auto environment = site.environment();
  environment["VELMORAN_TEST_RETRY_PAUSES_MS"] = "10,10,10,10";
  GetParam().arrange(site, environment);
  // Far more than five attempts at the rows' limits take, far less than they take at the
  // release's (a run that outlives it is stopped and fails the row).
  const auto result = run_testsite({"--prepare-minigame"}, environment, 90s);
  expect_failure(result, GetParam().message);
  EXPECT_FALSE(fs::exists(site.in_instance(".velmoran-installed.json")));
}

INSTANTIATE_TEST_SUITE_P(Install, UnreachableSite, ::testing::ValuesIn(UNREACHABLE_ROWS),
                         [](const auto& row) { return std::string(row.param.name); });

uint64_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

TEST(Install, RunsKilledAnywhereConvergeToTheCompleteBuild) {
  // Files named at the end of a row's killed run are held back until then.
  const auto killed_run_over = [](const Site& site) {
    return site.work() / (site.home().filename().string() + "-killed");
  };
  // Every file comes in slow pieces, and one mod not before the run is killed, so the run is
  // still going at its moment however long the test takes to get there.
  const auto slowly = [&](Site& site) {
    const std::string release = killed_run_over(site).string();
    site.serve([&](const FixtureFile& file) {
      nlohmann::json step = slow_serve(file.size, 400ms);
      if (file.path == "mods/fabric-api.jar") step["hold_until"] = release;
      return step;
    });
  };
  // The moment is reached when the run has sent this many requests (the manifest and its
  // signature come first), however fast or slow the machine gets there.
  const auto after_requests = [](std::function<std::size_t(const Site&)> count) {
    return [count](Site& site) {
      const std::size_t wanted = count(site);
      EXPECT_TRUE(wait_for([&] { return site.server().requests().size() >= wanted; }));
    };
  };
  const auto files_of = [](const Site& site) { return site.fixture().files().size(); };
  const auto archive_of = [](const Site& site) -> const FixtureFile& {
    return site.fixture().file(site.fixture().runtime().archive);
  };
  struct Row {
    const char* moment;
    std::function<void(Site&)> serve_killed_run;
    std::function<void(Site&)> wait_for_moment;
    // The killed run's stall limit, when the moment lies beyond it.
    const char* stall_limit_ms = nullptr;
  };
  const Row rows[] = {
      {"right at the start", slowly, after_requests([](const Site&) { return 1; })},
      {"while the first files arrive", slowly, after_requests([](const Site&) { return 3; })},
      {"late in the downloads", slowly,
       after_requests([&](const Site& site) { return 2 + files_of(site) * 3 / 4; })},
      {"with a third of the runtime archive on disk",
       [&](Site& site) {
         const auto& archive = archive_of(site);
         site.serve([&](const FixtureFile& file) {
           return file.path == archive.path
                      ? nlohmann::json{{"serve", {{"stall_after", archive.size / 3}, {"stall", 60}}}}
                      : nlohmann::json();
         });
       },
       [&](Site& site) {
         const auto& archive = archive_of(site);
         const fs::path partial = site.in_instance(archive.path + ".part");
         EXPECT_TRUE(wait_for([&] { return size_or_zero(partial) >= archive.size / 3; }));
       },
       // The bytes of a stalled attempt reach the partial file when the attempt gives up; the
       // next attempt waits out the release's first retry pause, a second.
       "200"},
  };
  Site& site = Site::fresh();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.moment);
    site.start_over();
    const auto& archive = archive_of(site);
    row.serve_killed_run(site);
    {
      auto environment = site.environment();
      if (row.stall_limit_ms != nullptr) {
        environment["VELMORAN_TEST_STALL_LIMIT_MS"] = row.stall_limit_ms;
      }
      RunningTestsite run({"--prepare-minigame"}, environment, site.work() / "killed");
      row.wait_for_moment(site);
      ASSERT_TRUE(run.running()) << "the run ended before it could be killed";
      run.kill_now();
      EXPECT_EQ(run.wait().signal, SIGKILL);
      write_file(killed_run_over(site), "");
    }
    const uint64_t kept = size_or_zero(site.in_instance(archive.path + ".part"));
    auto left_before = names_in(site.in_instance(".runtime"));

    site.serve();
    site.server().clear_log();
    const auto result = site.prepare();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expect_complete_build(site, Mods{}, left_before);
    // What was already on disk is kept: a partial archive is continued, not fetched again.
    if (kept > 0 && kept < archive.size) {
      const auto asked = site.server().requests_for(url_path(archive));
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked.front().range.value_or("(none)"), "bytes=" + std::to_string(kept) + "-");
    }
  }
}

}  // namespace
}  // namespace velmoran::test
