// The rules of the Java command line, row by row: player names, the offline identifier, the
// placeholders, the heap items and the whole argument list.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>

#include "game/launch_command.h"
#include "game/safe_path.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;

// The one error text that placeholder expansion and java_arguments give for an unknown name or an
// opening left unclosed, held as a std::string so it compares directly with a Result's error.
const std::string UNKNOWN = std::string(UNKNOWN_LAUNCH_PARAMETER);

// The rows pin both length edges (two letters refused, three kept; sixteen kept, seventeen
// refused) and refuse a hyphen, a space, non-Latin letters and the empty name.
TEST(PlayerName, OnlyThreeToSixteenLatinLettersDigitsOrUnderscore) {
  const struct {
    std::string name;
    bool valid;
  } rows[] = {
      {"ab", false},
      {"abc", true},
      {"Player_16chars__", true},
      {"Player_17chars___", false},
      {"A_z09", true},
      {"ab-c", false},
      {"ab c", false},
      {"Игрок", false},
      {"Игрок Velmoran", false},  // the name shown when the site page has none
      {"", false},
      {std::string("abc\0d", 5), false},
  };
  // The name is streamed after each check so a failing row says which one it is.
  for (const auto& row : rows) EXPECT_EQ(is_valid_player_name(row.name), row.valid) << row.name;
}

// A name that is_valid_player_name refuses still gets an identifier here, so the two rules are
// checked apart.
TEST(OfflinePlayerUuid, IsTheNameBasedVersionThreeIdentifierWithoutHyphens) {
  // Java's UUID.nameUUIDFromBytes("OfflinePlayer:" + name) gives the same digits.
  const struct {
    std::string name;
    std::string uuid;
  } rows[] = {
      {"abc", "3d5cec06bd1531fa982f5dac8c06f1c7"},
      {"Notch", "b50ad385829d3141a2167e7d7539ba7f"},
      {"Player_16chars__", "3fb0052c20ba3a59b0da0780c80ecec4"},
      {"Игрок", "770c6db4443539fa89079b7f4fb309b1"},
  };
  for (const auto& row : rows) EXPECT_EQ(offline_player_uuid(row.name), row.uuid) << row.name;
}

// Only the two-character opening "${" starts a placeholder: a lone "$" or "{", "$ {name}" and
// "cost $5 {a}" pass through unchanged, and in "$${name}" the first "$" is kept as text.
TEST(ExpandLaunchArgument, ReplacesKnownNamesAndRefusesAnyLeftOverOpening) {
  // The empty value shows that a name can be replaced by nothing, as in "x${empty}y" giving "xy".
  const PlaceholderMap map = {{"name", "Steve"}, {"dir", "/home/p/inst"}, {"empty", ""}};
  const struct {
    std::string text;
    std::optional<std::string> expanded;  // none: refused
  } rows[] = {
      {"--username", "--username"},
      {"", ""},
      {"${name}", "Steve"},
      {"-Dlib=${dir}/.natives", "-Dlib=/home/p/inst/.natives"},
      {"${name}:${name}", "Steve:Steve"},
      {"${name}${dir}", "Steve/home/p/inst"},
      {"x${empty}y", "xy"},
      {"$", "$"},
      {"{", "{"},
      {"cost $5 {a}", "cost $5 {a}"},
      {"$${name}", "$Steve"},
      {"$ {name}", "$ {name}"},
      {"${NAME}", std::nullopt},  // names are matched exactly
      {"${unknown}", std::nullopt},
      {"${", std::nullopt},
      {"abc${name", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto got = expand_launch_argument(map, row.text);
    if (row.expanded) {
      ASSERT_TRUE(got.has_value()) << row.text;
      EXPECT_EQ(*got, *row.expanded) << row.text;
    } else {
      // If a refused row expands after all, the stream prints the value it wrongly got.
      ASSERT_FALSE(got.has_value()) << row.text << " gave " << *got;
      EXPECT_EQ(got.error(), UNKNOWN) << row.text;
    }
  }
}

// The expansion in a child process: one that never ends fails its row once `limit` has passed
// (the child is then killed) instead of holding the whole test program. None then.
std::optional<Result<std::string>> expand_within(const PlaceholderMap& map,
                                                 const std::string& text,
                                                 std::chrono::milliseconds limit) {
  // The child's answer comes back through this pipe; O_CLOEXEC keeps both ends out of any program
  // started later.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // The expansion runs in the child, so one that never returns blocks only the child, which the
  // parent can kill.
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(ends[0]);
    const auto expanded = expand_launch_argument(map, text);
    // A leading "+" marks a value and "-" an error, so an empty value still gives the non-empty
    // answer "+".
    const std::string answer = expanded ? "+" + *expanded : "-" + expanded.error();
    const bool whole = write(ends[1], answer.data(), answer.size()) ==
                       static_cast<ssize_t>(answer.size());
    // _exit skips the atexit handlers and stdio flushing copied from the test program; status 1
    // reports a short write.
    _exit(whole ? 0 : 1);
  }
  // The parent must close its copy of the write end, or read would never see end of file once the
  // child exits.
  close(ends[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string answer;
  bool ended = false;
  for (;;) {
    // Rounding up keeps a fraction of a millisecond from becoming a zero poll timeout: 0.4 ms left
    // waits 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{ends[0], POLLIN, 0};
    // poll returning 0 means the limit passed with nothing to read, so the loop stops with ended
    // still false.
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) break;
    char buffer[4096];
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes is end of file, a clean end; any other read error leaves ended false and the
    // child is killed.
    if (got <= 0) {
      ended = got == 0;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  // The child is killed only when it did not end by itself; waitpid then reaps it in both cases.
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // A timeout, a failed write or an abnormal exit gives none rather than a Result.
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) {
    return std::nullopt;
  }
  if (answer.front() == '+') return answer.substr(1);
  return std::unexpected(answer.substr(1));
}

// PlaceholderMap order decides what gets searched: a value put in for one name is searched only by
// the names after it, and never again for its own name.
TEST(ExpandLaunchArgument, AValueHoldingAnOpeningIsSearchedOnlyByLaterNames) {
  // Microseconds of work; the limit only ends an expansion that would never return.
  constexpr std::chrono::seconds LIMIT{10};
  const struct {
    PlaceholderMap map;
    std::optional<std::string> expanded;
  } rows[] = {
      {{{"a", "${b}"}, {"b", "x"}}, "x"},      // a later name still replaces it
      {{{"b", "x"}, {"a", "${b}"}}, std::nullopt},  // an earlier one does not
      // The value is not searched again for its own name, wherever in it the name stands.
      {{{"a", "${a}"}}, std::nullopt},
      {{{"a", "/home/${a}"}}, std::nullopt},
      {{{"a", "${a}${a}"}}, std::nullopt},
      {{{"a", "${ no"}}, std::nullopt},
  };
  for (const auto& row : rows) {
    // The angle brackets check that text around the placeholder survives: with "a" as "${b}" and
    // then "b" as "x", "<${a}>" becomes "<${b}>" and then "<x>".
    const auto got = expand_within(row.map, "<${a}>", LIMIT);
    // The first value is used only to label failures.
    const std::string& value = row.map.front().second;
    ASSERT_TRUE(got.has_value()) << value << ": no answer within " << LIMIT.count() << " s";
    if (row.expanded) {
      ASSERT_TRUE(got->has_value()) << value;
      EXPECT_EQ(**got, "<" + *row.expanded + ">");
    } else {
      EXPECT_EQ(*got, std::unexpected(UNKNOWN)) << value;
    }
  }
}

// The match is a case-sensitive prefix test: a bare "-Xmx" counts, while "-XX:MaxHeapSize" without
// "=" or with a leading space does not.
TEST(HeapArgument, OnlyTheFourHeapPrefixesCaseSensitive) {
  const struct {
    std::string raw;
    bool heap;
  } rows[] = {
      {"-Xmx4G", true},
      {"-Xms1G", true},
      {"-XX:MaxHeapSize=4g", true},
      {"-XX:InitialHeapSize=1g", true},
      {"-Xmx", true},
      {"-Xss2M", false},
      {"-xmx4G", false},
      {"-XMX4G", false},
      {"-XX:maxheapsize=4g", false},
      {"-XX:MaxHeapSize", false},
      {" -Xmx4G", false},
      {"-XX:+UseG1GC", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_heap_argument(row.raw), row.heap) << row.raw;
}

// The gigabyte setting is clamped to 1..32 before the item is built, so 0 gives 1 and even the
// largest uint64_t gives 32.
TEST(HeapArgument, TheSettingIsClampedToOneToThirtyTwo) {
  const struct {
    uint64_t ram_gb;
    std::string item;
  } rows[] = {
      {0, "-Xmx1G"},
      {1, "-Xmx1G"},
      {8, "-Xmx8G"},
      {32, "-Xmx32G"},
      {33, "-Xmx32G"},
      {48, "-Xmx32G"},
      {std::numeric_limits<uint64_t>::max(), "-Xmx32G"},
  };
  for (const auto& row : rows) EXPECT_EQ(max_heap_argument(row.ram_gb), row.item) << row.ram_gb;
}

// Defaults to a file for every platform that belongs to no option.
PackFile file_at(std::string path, std::string platform = "all",
                 std::optional<std::string> option = std::nullopt) {
  PackFile file;
  file.path = std::move(path);
  file.platform = std::move(platform);
  file.option = std::move(option);
  return file;
}

// The first path under "assets/indexes/" in the whole list wins, whatever its platform or option;
// its stem drops only the last extension ("a.b.c" gives "a.b", ".hidden" stays whole), and
// manifest.minecraft is the fallback.
TEST(AssetsIndexName, TheStemOfTheFirstIndexFileOfTheWholeList) {
  const struct {
    std::vector<PackFile> files;
    std::string name;
  } rows[] = {
      {{}, "26.2"},
      {{file_at("assets/objects/ab/abcd"), file_at("mods/x.jar")}, "26.2"},
      {{file_at("assets/objects/ab/abcd"), file_at("assets/indexes/26.2.json")}, "26.2"},
      {{file_at("assets/indexes/27.json"), file_at("assets/indexes/28.json")}, "27"},
      {{file_at("assets/indexes/win.json", "windows"), file_at("assets/indexes/27.json")}, "win"},
      {{file_at("assets/indexes/opt.json", "all", "shaders")}, "opt"},
      {{file_at("assets/indexes/a.b.c")}, "a.b"},
      {{file_at("assets/indexes/noext")}, "noext"},
      {{file_at("assets/indexes/.hidden")}, ".hidden"},
      {{file_at("assets/indexes/sub/5.json")}, "5"},
      {{file_at("Assets/indexes/x.json"), file_at("assets/indexesx.json")}, "26.2"},
      // The first index file has no stem: the version, and the search stops there.
      {{file_at("assets/indexes/"), file_at("assets/indexes/27.json")}, "26.2"},
  };
  for (const auto& row : rows) {
    Manifest manifest;
    manifest.minecraft = "26.2";
    manifest.files = row.files;
    EXPECT_EQ(assets_index_name(manifest), row.name)
        << (row.files.empty() ? "" : row.files.front().path);
  }
}

// auth_uuid matches the "abc" row of the identifier table, and the assets and natives paths are
// built from the game directory.
TEST(LaunchPlaceholders, HoldTheFourteenValues) {
  Manifest manifest;
  manifest.minecraft = "26.2";
  manifest.files = {file_at("assets/indexes/26.2-fabric.json")};
  const auto map = launch_placeholders("abc", "/home/p/.local/share/velmoran/instances/minigame",
                                       manifest, "/a.jar:/b.jar");
  const PlaceholderMap expected = {
      {"auth_player_name", "abc"},
      {"auth_uuid", "3d5cec06bd1531fa982f5dac8c06f1c7"},
      {"auth_access_token", "0"},
      {"clientid", ""},
      {"auth_xuid", ""},
      {"version_name", "Velmoran-26.2"},
      {"version_type", "release"},
      {"game_directory", "/home/p/.local/share/velmoran/instances/minigame"},
      {"assets_root", "/home/p/.local/share/velmoran/instances/minigame/assets"},
      {"assets_index_name", "26.2-fabric"},
      {"natives_directory", "/home/p/.local/share/velmoran/instances/minigame/.natives"},
      {"launcher_name", "Velmoran"},
      {"launcher_version", "0.4.12"},
      {"classpath", "/a.jar:/b.jar"},
  };
  EXPECT_EQ(map, expected);
}

// The entries need not exist (there is no "mods" folder), and the joined list uses ":" with
// nothing for an empty list.
TEST(BuildClasspath, JoinsEachEntryUnderTheInstanceFolder) {
  test::TempDir instance;
  fs::create_directories(instance / "libraries");
  const auto joined = build_classpath(instance.path(), {"libraries/a.jar", "mods/b.jar"});
  ASSERT_TRUE(joined.has_value()) << joined.error();
  const std::vector<std::string> expected = {(instance / "libraries/a.jar").string(),
                                             (instance / "mods/b.jar").string()};
  EXPECT_EQ(*joined, expected);
  EXPECT_EQ(join_classpath(*joined), expected[0] + ":" + expected[1]);

  const auto none = build_classpath(instance.path(), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(join_classpath(*none), "");
  EXPECT_EQ(join_classpath({"/only.jar"}), "/only.jar");
}

// Here "libraries" is a link to another folder, so the third row fails on that link before its
// escaping entry is checked.
TEST(BuildClasspath, TheFirstUnsafeEntryEndsTheList) {
  test::TempDir instance;
  test::TempDir elsewhere;
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (instance / "libraries").c_str()), 0);
  const struct {
    std::vector<std::string> classpath;
    std::string_view message;
  } rows[] = {
      {{"mods/a.jar", "../escape.jar"}, UNSAFE_BUILD_PATH},
      {{"a//b.jar"}, UNSAFE_BUILD_PATH},
      {{"libraries/a.jar", "../escape.jar"}, LINK_IN_BUILD_PATH},
  };
  for (const auto& row : rows) {
    const auto joined = build_classpath(instance.path(), row.classpath);
    EXPECT_EQ(joined, std::unexpected(std::string(row.message))) << row.classpath.back();
  }
}

// The heap items -Xmx4G, -Xms1G and both -XX heap sizes are dropped, while "-xmx4G" is kept as
// written. Fixed items come first, then the remaining JVM items expanded in order, then -Xms512M
// and -Xmx8G from the setting of 8, the main class unexpanded, and the game items.
TEST(JavaArguments, FixedItemsManifestItemsWithoutHeapThenHeapMainClassAndGameItems) {
  Launch launch;
  launch.main_class = "net.example.Main${auth_player_name}";  // passed as written
  launch.jvm = {"-Xmx4G", "-Djava.library.path=${natives_directory}", "-Xms1G", "-Xss2M",
                "-XX:MaxHeapSize=4g", "-cp", "${classpath}", "-XX:InitialHeapSize=1g", "-xmx4G"};
  launch.game = {"--username", "${auth_player_name}", "--uuid", "${auth_uuid}", "--x=${clientid}"};
  const PlaceholderMap map = {{"auth_player_name", "abc"},
                              {"auth_uuid", "3d5c"},
                              {"clientid", ""},
                              {"natives_directory", "/i/.natives"},
                              {"classpath", "/i/a.jar:/i/b.jar"}};
  const std::vector<std::string> expected = {
      "-XX:+UseG1GC", "-XX:+UseStringDeduplication", "-Dfile.encoding=UTF-8",
      "-Djava.library.path=/i/.natives", "-Xss2M", "-cp", "/i/a.jar:/i/b.jar", "-xmx4G",
      "-Xms512M", "-Xmx8G", "net.example.Main${auth_player_name}",
      "--username", "abc", "--uuid", "3d5c", "--x="};
  EXPECT_EQ(java_arguments(launch, map, 8), expected);

  const std::vector<std::string> fixed_and_heap = {
      "-XX:+UseG1GC", "-XX:+UseStringDeduplication", "-Dfile.encoding=UTF-8", "-Xms512M",
      "-Xmx1G", "Main"};
  // A setting of 0 is clamped, giving -Xmx1G after the fixed items.
  EXPECT_EQ(java_arguments(Launch{"Main", {}, {}, {}}, map, 0), fixed_and_heap);
}

// Any JVM or game item whose expansion fails makes the whole call fail with UNKNOWN. auth_xuid
// fails too, since it is not in this map.
TEST(JavaArguments, AnItemThatKeepsAnOpeningEndsTheList) {
  const PlaceholderMap map = {{"auth_player_name", "abc"}};
  const Launch rows[] = {
      {"Main", {}, {"-Dx=${unknown}"}, {}},
      {"Main", {}, {}, {"--name", "${auth_player_name}", "${auth_xuid}"}},
      {"Main", {}, {}, {"${"}},
  };
  for (const auto& launch : rows) {
    EXPECT_EQ(java_arguments(launch, map, 4), std::unexpected(UNKNOWN));
  }
  // A heap item is left out before it is expanded, so its placeholder does not matter.
  EXPECT_TRUE(java_arguments(Launch{"Main", {}, {"-Xmx${unknown}"}, {}}, map, 4).has_value());
}

}  // namespace
}  // namespace velmoran::game
