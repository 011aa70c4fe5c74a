/*
 * Drives the launcher's settings code on real folders. memory_bounds turns physical bytes into the
 * allowed memory range and defaults. load_launcher_context creates the folder tree and keeps a
 * valid settings.json untouched, or copies a damaged one to a backup named by the given clock
 * before writing defaults. A settings path that exists but is not a regular file must end the load
 * promptly with the backup error and change nothing. save_settings checks memory, then the action,
 * before writing, and leaves neither a changed file nor a temporary one when it refuses or fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "main/settings.h"
#include "temp_dir.h"

namespace velmoran::main {
namespace {

namespace fs = std::filesystem;
// One GiB; physical bytes are floored to whole units of it, so 15.9 GiB reports 15.
constexpr uint64_t GIB = uint64_t{1} << 30;

TEST(MemoryBounds, FromPhysicalMemory) {
  struct Row {
    uint64_t bytes, total, max, min, default_ram;
  };
  // The rows fit total = bytes / GiB with a floor of 1; max = total - 2, held between 1 and 32;
  // min = the smaller of 2 and max; and a default of the smaller of 4 and max. For example, 7 GiB
  // gives 7, 5, 2 and 4.
  const Row rows[] = {
      {0, 1, 1, 1, 1},
      {GIB - 1, 1, 1, 1, 1},
      {2 * GIB, 2, 1, 1, 1},
      {3 * GIB, 3, 1, 1, 1},
      {4 * GIB, 4, 2, 2, 2},
      {7 * GIB, 7, 5, 2, 4},
      {15 * GIB + 9 * GIB / 10, 15, 13, 2, 4},
      {34 * GIB, 34, 32, 2, 4},
      {64 * GIB, 64, 32, 2, 4},
      {UINT64_MAX, UINT64_MAX >> 30, 32, 2, 4},
  };
  for (const auto& row : rows) {
    const auto b = memory_bounds(row.bytes);
    EXPECT_EQ(b.total_ram_gb, row.total) << row.bytes;
    EXPECT_EQ(b.max_ram_gb, row.max) << row.bytes;
    EXPECT_EQ(b.min_ram_gb, row.min) << row.bytes;
    EXPECT_EQ(default_preferences(b).ram_gb, row.default_ram) << row.bytes;
  }
}

// Byte-exact defaults for a 16 GiB machine: two-space indent, keys in written rather than sorted
// order, mods as an object, and no final newline.
constexpr std::string_view DEFAULTS_16_GIB =
    "{\n"
    "  \"version\": 1,\n"
    "  \"instances\": {\n"
    "    \"minigame\": {\n"
    "      \"ramGb\": 4,\n"
    "      \"afterLaunch\": \"minimize\",\n"
    "      \"mods\": {\n"
    "        \"minimap\": true,\n"
    "        \"fps\": true,\n"
    "        \"effects\": false\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

class SettingsFolder : public ::testing::Test {
 protected:
  fs::path folder() const { return dir / "velmoran"; }
  fs::path file() const { return folder() / "settings.json"; }
  // Collects every file in the settings folder whose name has the backup prefix, whatever its
  // extension.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder())) {
      const auto name = e.path().filename().string();
      if (name.starts_with("settings-backup-")) found.push_back(e.path());
    }
    return found;
  }
  test::TempDir dir;
};

// A first start writes the defaults, makes no backup and creates the four working folders.
TEST_F(SettingsFolder, MissingFileIsCreatedWithDefaultsByteForByte) {
  auto context = load_launcher_context(folder(), 16 * GIB);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(test::read_file(file()), DEFAULTS_16_GIB);
  EXPECT_TRUE(backups().empty());
  for (const char* sub : {"instances/minigame", "runtime", "cache", "logs"}) {
    EXPECT_TRUE(fs::is_directory(folder() / sub)) << sub;
  }
}

TEST_F(SettingsFolder, FileContentsLoadOrAreBackedUp) {
  const std::string valid_prefs = R"({"ramGb":6,"afterLaunch":"keep","mods":{"minimap":false,"fps":true,"effects":true}})";
  struct Row {
    const char* why;
    std::string text;
    bool loads;
  };
  // Inside the root object: 126 arrays make 127 levels (read), 127 make 128 (refused).
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  // Beyond the reader's own rules, loading refuses a repeated member, a ramGb outside this
  // machine's 2 to 6 range, an unknown afterLaunch, a mod that is not a boolean, and a version
  // above 32 bits.
  const Row rows[] = {
      {"object form", R"({"version":1,"instances":{"minigame":)" + valid_prefs + "}}", true},
      {"any version is read", R"({"version":7,"instances":{"minigame":)" + valid_prefs + "}}", true},
      {"array forms", R"([1,[[6,"keep",[false,true,true]]]])", true},
      {"array document, object instances", R"([1,{"minigame":)" + valid_prefs + "}]", true},
      {"unknown keys skipped", R"({"x":{"deep":[1,2]},"version":1,"instances":{"minigame":)" + valid_prefs + R"(,"other":null}})", true},
      {"trailing blank lines", R"({"version":1,"instances":{"minigame":)" + valid_prefs + "}}\n\r\n\t ", true},
      {"unknown key nested 127 deep", R"({"x":)" + deep + R"(,"version":1,"instances":{"minigame":)" + valid_prefs + "}}", true},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"version":1,"instances":{"minigame":)" + valid_prefs + "}}", false},
      {"NUL and garbage after", R"({"version":1,"instances":{"minigame":)" + valid_prefs + "}}" + std::string("\0garbage", 8), false},
      {"ramGb written 6.0", R"({"version":1,"instances":{"minigame":{"ramGb":6.0,"afterLaunch":"keep","mods":[true,true,true]}}})", false},
      {"ramGb written 6e0", R"({"version":1,"instances":{"minigame":{"ramGb":6e0,"afterLaunch":"keep","mods":[true,true,true]}}})", false},
      {"ramGb negative", R"({"version":1,"instances":{"minigame":{"ramGb":-6,"afterLaunch":"keep","mods":[true,true,true]}}})", false},
      {"ramGb beyond u64", R"({"version":1,"instances":{"minigame":{"ramGb":18446744073709551616,"afterLaunch":"keep","mods":[true,true,true]}}})", false},
      {"ramGb above the machine's max", R"({"version":1,"instances":{"minigame":{"ramGb":12,"afterLaunch":"keep","mods":[true,true,true]}}})", false},
      {"ramGb below the min", R"({"version":1,"instances":{"minigame":{"ramGb":1,"afterLaunch":"keep","mods":[true,true,true]}}})", false},
      {"unknown after-launch", R"({"version":1,"instances":{"minigame":{"ramGb":4,"afterLaunch":"hide","mods":[true,true,true]}}})", false},
      {"mod as number", R"({"version":1,"instances":{"minigame":{"ramGb":4,"afterLaunch":"keep","mods":[1,true,true]}}})", false},
      {"mod as null", R"({"version":1,"instances":{"minigame":{"ramGb":4,"afterLaunch":"keep","mods":[null,true,true]}}})", false},
      {"repeated member", R"({"version":1,"version":1,"instances":{"minigame":)" + valid_prefs + "}}", false},
      {"repeated nested member", R"({"version":1,"instances":{"minigame":{"ramGb":4,"ramGb":4,"afterLaunch":"keep","mods":[true,true,true]}}})", false},
      {"missing field", R"({"version":1,"instances":{"minigame":{"ramGb":4,"mods":[true,true,true]}}})", false},
      {"array too short", R"([1,[[6,"keep"]]])", false},
      {"array too long", R"([1,[[6,"keep",[false,true,true]]],2])", false},
      {"version beyond u32", R"({"version":4294967296,"instances":{"minigame":)" + valid_prefs + "}}", false},
      {"text after the value", R"({"version":1,"instances":{"minigame":)" + valid_prefs + "}} {}", false},
      {"comment after the value", R"({"version":1,"instances":{"minigame":)" + valid_prefs + "}} //", false},
      {"nested 128 deep", R"({"x":)" + too_deep + R"(,"version":1,"instances":{"minigame":)" + valid_prefs + "}}", false},
      {"invalid UTF-8", R"({"x":")" "\xC3\x28" R"(","version":1,"instances":{"minigame":)" + valid_prefs + "}}", false},
      {"empty file", "", false},
      {"not an object", "42", false},
  };
  for (const auto& row : rows) {
    // Each row gets its own folder, so no backup from one row is counted in another.
    test::TempDir fresh;
    const fs::path folder = fresh / "velmoran";
    test::write_file(folder / "settings.json", row.text);
    auto context = load_launcher_context(folder, 8 * GIB);  // max 6, min 2
    ASSERT_TRUE(context) << row.why << ": " << context.error();
    int backup_count = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().starts_with("settings-backup-")) {
        ++backup_count;
        EXPECT_EQ(test::read_file(e.path()), row.text) << row.why;
      }
    }
    // A loaded file is not rewritten, so its unknown keys, array forms and trailing blanks stay on
    // disk.
    if (row.loads) {
      EXPECT_EQ(context->preferences.ram_gb, 6u) << row.why;
      EXPECT_EQ(context->preferences.after_launch, "keep") << row.why;
      EXPECT_EQ(backup_count, 0) << row.why;
      EXPECT_EQ(test::read_file(folder / "settings.json"), row.text) << row.why << ": rewritten";
    } else {
      // Refused files fall back to the 8 GiB defaults: ramGb 4, the smaller of 4 and the max of 6,
      // and minimize.
      EXPECT_EQ(context->preferences.ram_gb, 4u) << row.why;
      EXPECT_EQ(context->preferences.after_launch, "minimize") << row.why;
      EXPECT_EQ(backup_count, 1) << row.why;
      // The replacement is compared as whole text against the rendered defaults, not parsed back.
      EXPECT_EQ(test::read_file(folder / "settings.json"),
                render_settings_document(default_preferences(memory_bounds(8 * GIB))))
          << row.why;
    }
  }
}

// The backup's name comes from the clock it is given: with a fixed time the test knows it, and
// a folder of that name is a copy that cannot be made.
constexpr std::chrono::system_clock::time_point FIXED_TIME{
    std::chrono::milliseconds(1'750'000'123'456)};
// FIXED_TIME is 1'750'000'123'456 ms after the epoch, so the backup name ends in
// 1750000123456.json.
const WallClock FIXED_CLOCK = [] { return FIXED_TIME; };

// What stands at a FIFO's name while a test waits on a load that reads it: a writer that can
// be closed, so that a reader stuck in its open or its read gets its end and returns.
class FifoWriterEnd {
 public:
  // With `open_now` the FIFO has a writer from the start (one that never writes).
  FifoWriterEnd(const fs::path& fifo, bool open_now) : fifo_(fifo) {
    // A writer open from the start lets a reader's open finish; since it never writes, that reader
    // would then wait in read instead.
    if (open_now) open_end();
  }
  ~FifoWriterEnd() {
    // Releasing on destruction as well gives a waiting reader its end even when release_reader was
    // not called.
    if (!released_) release_reader();
  }
  FifoWriterEnd(const FifoWriterEnd&) = delete;
  FifoWriterEnd& operator=(const FifoWriterEnd&) = delete;

  // Opening read-write never waits; closing then leaves no writer, and the reader gets its end.
  void release_reader() {
    // A FIFO made without a writer gets one now, only so that closing it wakes a reader blocked in
    // open.
    if (fd_ < 0) open_end();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    released_ = true;
  }

 private:
  // If this open fails, fd_ stays -1 and there is nothing to close.
  void open_end() { fd_ = open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  fs::path fifo_;
  int fd_ = -1;
  bool released_ = false;
};

TEST_F(SettingsFolder, SettingsFileThatIsNotARegularFileStopsTheStartAtOnce) {
  // The load takes microseconds; the limit only ends one that waits on the FIFO for ever.
  constexpr std::chrono::seconds LIMIT{10};
  // Every kind is a settings.json that exists but is not a regular file, reached directly or
  // through a link.
  enum class Kind { folder, fifo, fifo_with_silent_writer, link_to_fifo, link_to_device };
  struct Row {
    const char* why;
    Kind kind;
  };
  const Row rows[] = {
      {"a folder", Kind::folder},
      {"a FIFO without a writer", Kind::fifo},
      {"a FIFO whose writer never writes", Kind::fifo_with_silent_writer},
      {"a link to a FIFO", Kind::link_to_fifo},
      {"a link to a device", Kind::link_to_device},
  };
  for (const auto& row : rows) {
    test::TempDir fresh;
    const fs::path folder = fresh / "velmoran";
    const fs::path settings = folder / "settings.json";
    // The link's target sits outside the settings folder, so the final listing sees only the link.
    const fs::path fifo = fresh / "settings.fifo";
    fs::create_directories(folder);
    switch (row.kind) {
      case Kind::folder:
        fs::create_directory(settings);
        break;
      case Kind::fifo:
      case Kind::fifo_with_silent_writer:
        ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
        break;
      case Kind::link_to_fifo:
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        fs::create_symlink(fifo, settings);
        break;
      case Kind::link_to_device:
        fs::create_symlink("/dev/null", settings);
        break;
    }
    // fs::status follows links, so a link to a FIFO reads as a FIFO and a link to /dev/null as a
    // character device; the same kind is expected at the end.
    const auto kind_before = fs::status(settings).type();
    std::optional<FifoWriterEnd> writer;
    // Only FIFOs, including one reached through a link, get a writer end that can free a stuck
    // load.
    if (kind_before == fs::file_type::fifo) {
      writer.emplace(settings, row.kind == Kind::fifo_with_silent_writer);
    }

    // The load runs on its own thread, so one stuck on the FIFO shows up as a timeout instead of
    // hanging the test.
    auto loading = std::async(std::launch::async, [&] {
      return load_launcher_context(folder, 16 * GIB, FIXED_CLOCK);
    });
    const bool answered = loading.wait_for(LIMIT) == std::future_status::ready;
    // The writer is released before get(), so get() returns even after the limit has passed.
    if (writer) writer->release_reader();
    const auto context = loading.get();
    EXPECT_TRUE(answered) << row.why << ": no answer within " << LIMIT.count() << " s";
    ASSERT_FALSE(context) << row.why;
    EXPECT_EQ(context.error(), "Не удалось сохранить копию повреждённых настроек.") << row.why;
    // The refusal must neither replace nor remove the file: its type is unchanged.
    EXPECT_EQ(fs::status(settings).type(), kind_before) << row.why;
    // No partial backup and no temporary file may remain.
    for (const auto& entry : fs::directory_iterator(folder)) {
      const auto name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("settings-backup-") || name.starts_with(".tmp"))
          << row.why << ": " << name << " left behind";
    }
  }
}

TEST_F(SettingsFolder, BackupIsNamedByTheClock) {
  test::write_file(file(), "damaged");
  auto context = load_launcher_context(folder(), 16 * GIB, FIXED_CLOCK);
  ASSERT_TRUE(context) << context.error();
  // The one backup is named by the clock's milliseconds since the epoch and holds the damaged
  // bytes unchanged.
  EXPECT_EQ(backups(), std::vector<fs::path>{folder() / "settings-backup-1750000123456.json"});
  EXPECT_EQ(test::read_file(folder() / "settings-backup-1750000123456.json"), "damaged");
}

TEST_F(SettingsFolder, FailedBackupLeavesTheFileUntouched) {
  test::write_file(file(), "damaged");
  // A folder already at the backup's exact name makes the copy fail, and the load must then fail
  // instead of overwriting the damaged file.
  fs::create_directory(folder() / "settings-backup-1750000123456.json");
  auto context = load_launcher_context(folder(), 16 * GIB, FIXED_CLOCK);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), "Не удалось сохранить копию повреждённых настроек.");
  EXPECT_EQ(test::read_file(file()), "damaged");
}

TEST_F(SettingsFolder, UncreatableFolder) {
  // A regular file where the velmoran folder belongs makes creating the folder tree fail.
  test::write_file(dir / "velmoran", "a file where the folder should be");
  auto context = load_launcher_context(folder(), 16 * GIB);
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), "Не удалось создать папки лаунчера.");
}

TEST_F(SettingsFolder, SaveValidatesThenWritesAndDropsUnknownKeys) {
  const std::string original =
      R"({"version":1,"extra":true,"instances":{"minigame":{"ramGb":4,"afterLaunch":"keep","mods":[true,true,true]}}})";
  test::write_file(file(), original);
  // At 8 GiB the allowed range is 2 to 6; this file loads as written, its unknown extra key
  // included.
  auto context = load_launcher_context(folder(), 8 * GIB);
  ASSERT_TRUE(context);

  struct Row {
    uint64_t ram;
    const char* action;
    const char* error;
  };
  const Row refused[] = {
      {7, "keep", "Выберите допустимый объём памяти."},
      {1, "hide", "Выберите допустимый объём памяти."},  // memory is checked first
      {4, "Keep", "Неизвестное действие после запуска."},
  };
  // Each refused save leaves both the file and the in-memory preferences as they were; action
  // names are matched case-sensitively.
  for (const auto& row : refused) {
    auto saved = save_settings(*context, Preferences{row.ram, row.action, {}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), row.error);
    EXPECT_EQ(test::read_file(file()), original);
    EXPECT_EQ(context->preferences.ram_gb, 4u);
  }

  // A valid save updates the context and writes the rendered document, so keys Preferences does
  // not hold are gone.
  auto saved = save_settings(*context, Preferences{5, "close", {false, false, false}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(context->preferences.ram_gb, 5u);
  EXPECT_EQ(test::read_file(file()), render_settings_document(context->preferences));
  EXPECT_EQ(test::read_file(file()).find("extra"), std::string::npos);
  // settings.json plus instances, runtime, cache and logs make five entries; a sixth would be a
  // leftover temporary file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder())) ++entries;
  EXPECT_EQ(entries, 5u) << "a temporary file was left behind";
}

TEST_F(SettingsFolder, FailedSaveLeavesTheOldFileWhole) {
  auto context = load_launcher_context(folder(), 16 * GIB);
  ASSERT_TRUE(context);
  const std::string before = test::read_file(file());
  // settings.json replaced by a non-empty folder: the move over it must fail.
  fs::remove(file());
  // Renaming a file onto a non-empty folder fails, so the save cannot replace settings.json.
  fs::create_directories(file() / "inside");
  auto saved = save_settings(*context, Preferences{5, "close", {}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Не удалось сохранить настройки.");
  // After the failed save the preferences in memory keep the 16 GiB default of 4.
  EXPECT_EQ(context->preferences.ram_gb, 4u);
  for (const auto& e : fs::directory_iterator(folder())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << "temporary file left";
  }
  fs::remove_all(file());
  test::write_file(file(), before);
}

TEST(SettingsView, MembersInByteOrder) {
  LauncherContext context{"/home/p/.local/share/velmoran", Preferences{4, "keep", {true, false, true}},
                          memory_bounds(16 * GIB)};
  // At 16 GiB the view reports total 16, max 14 and min 2. dump sorts members by bytes at every
  // level, and the instance path is the settings folder plus instances/minigame.
  EXPECT_EQ(settings_view_to_value(settings_view(context)).dump(),
            R"({"instancePath":"/home/p/.local/share/velmoran/instances/minigame","maxRamGb":14,)"
            R"("minRamGb":2,"settings":{"afterLaunch":"keep","mods":{"effects":true,"fps":false,)"
            R"("minimap":true},"ramGb":4},"totalRamGb":16})");
}

TEST(PreferencesFromValue, RecordRules) {
  struct Row {
    const char* input;
    bool ok;
  };
  // preferences_from_value checks shape and types only. Any afterLaunch string passes here, mods
  // may be an object or a three-element array, and extra keys are skipped, while ramGb written 4.0
  // or a wrong count is refused.
  const Row rows[] = {
      {R"({"ramGb":4,"afterLaunch":"anything","mods":{"minimap":true,"fps":false,"effects":true}})", true},
      {R"([4,"keep",[true,false,true]])", true},
      {R"({"ramGb":4,"afterLaunch":"keep","mods":[true,false,true],"extra":1})", true},
      {R"({"ramGb":4.0,"afterLaunch":"keep","mods":[true,false,true]})", false},
      {R"({"ramGb":4,"afterLaunch":"keep"})", false},
      {R"({"ramGb":4,"afterLaunch":"keep","mods":[true,false]})", false},
      {R"({"ramGb":4,"afterLaunch":7,"mods":[true,false,true]})", false},
      {R"("text")", false},
  };
  for (const auto& row : rows) {
    auto value = json::parse(row.input);
    ASSERT_TRUE(value) << row.input;
    EXPECT_EQ(preferences_from_value(*value).has_value(), row.ok) << row.input;
  }
}

}  // namespace
}  // namespace velmoran::main
