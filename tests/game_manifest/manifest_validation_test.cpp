#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

#include "game/manifest.h"
#include "forked_user.h"
#include "game/manifest_validation.h"
#include "manifest_samples.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;
using test::Json;
using test::sample_file;
using test::sample_manifest;
using test::TempDir;

constexpr const char* INCOMPATIBLE = "Сборка несовместима с лаунчером.";
constexpr const char* UNSAFE = "Небезопасный путь в сборке.";
constexpr const char* LINK = "Символическая ссылка вместо файла сборки.";
constexpr const char* MALFORMED_URL = "Некорректная ссылка сборки.";
constexpr const char* NOT_HTTPS = "Файлы сборки должны загружаться по HTTPS.";
constexpr const char* BAD_FILE = "Некорректное описание файла сборки.";
constexpr const char* REPEATED = "Повторяющийся файл сборки.";
constexpr const char* NO_LAUNCH = "Сборка недоступна для этой системы.";
constexpr const char* NO_LIBRARY = "Не хватает библиотеки в манифесте.";
constexpr const char* NO_JAVA = "Нет Java для этой системы.";
constexpr const char* BAD_JAVA = "Некорректная Java в сборке.";

// The message of the validation, or "" for a valid manifest.
std::string validation_answer(const Json& document, const fs::path& instance,
                              std::string_view platform, std::size_t path_test_threads = 1) {
  auto manifest = parse_manifest(document.dump());
  if (!manifest) return "unreadable: " + manifest.error();
  const Status answer = validate_manifest(*manifest, instance, platform, path_test_threads);
  return answer ? std::string() : answer.error();
}

Json& file_at(Json& m, const std::string& path) {
  for (auto& file : m["files"]) {
    if (file["path"] == path) return file;
  }
  throw std::logic_error("no sample file " + path);
}

struct Case {
  const char* name;
  std::function<void(Json&)> change;
  const char* linux_answer;
  const char* windows_answer;
};

void run_cases(std::initializer_list<Case> cases) {
  TempDir instance;
  for (const auto& row : cases) {
    Json document = sample_manifest();
    row.change(document);
    EXPECT_EQ(validation_answer(document, instance.path(), "linux"), row.linux_answer)
        << row.name << " (linux)";
    EXPECT_EQ(validation_answer(document, instance.path(), "windows"), row.windows_answer)
        << row.name << " (windows)";
  }
}

TEST(ManifestValidation, WholeManifest) {
  run_cases({
      {"the sample", [](Json&) {}, "", ""},
      {"schema 2", [](Json& m) { m["schema"] = 2; }, INCOMPATIBLE, INCOMPATIBLE},
      {"schema 0", [](Json& m) { m["schema"] = 0; }, INCOMPATIBLE, INCOMPATIBLE},
      {"id with a capital", [](Json& m) { m["id"] = "Minigame"; }, INCOMPATIBLE, INCOMPATIBLE},
      {"id with a blank", [](Json& m) { m["id"] = "minigame "; }, INCOMPATIBLE, INCOMPATIBLE},
      {"java 21", [](Json& m) { m["java"] = 21; }, INCOMPATIBLE, INCOMPATIBLE},
      {"before any file rule", [](Json& m) {
         m["java"] = 21;
         m["files"][0]["path"] = "../escape";
       },
       INCOMPATIBLE, INCOMPATIBLE},
  });
}

TEST(ManifestValidation, FileRules) {
  const std::string core = "libraries/fabric-loader.jar";
  run_cases({
      {"path leaves the folder", [&](Json& m) { file_at(m, core)["path"] = "../x.jar"; },
       UNSAFE, UNSAFE},
      {"path with a NUL", [&](Json& m) { file_at(m, core)["path"] = std::string("a.jar\0b", 7); },
       UNSAFE, UNSAFE},
      {"path of another platform also checked",
       [&](Json& m) { file_at(m, "libraries/natives-windows.jar")["path"] = "C:/x.jar"; },
       UNSAFE, UNSAFE},
      {"address over http", [&](Json& m) { file_at(m, core)["url"] = "http://velmoran.example/a"; },
       NOT_HTTPS, NOT_HTTPS},
      {"address with a user", [&](Json& m) { file_at(m, core)["url"] = "https://u@velmoran.example/a"; },
       NOT_HTTPS, NOT_HTTPS},
      {"address not parsable", [&](Json& m) { file_at(m, core)["url"] = "velmoran.example/a"; },
       MALFORMED_URL, MALFORMED_URL},
      {"path checked before address", [&](Json& m) {
         file_at(m, core)["url"] = "http://velmoran.example/a";
         file_at(m, core)["path"] = "a//b";
       },
       UNSAFE, UNSAFE},
      {"address checked before digest", [&](Json& m) {
         file_at(m, core)["url"] = "ftp://velmoran.example/a";
         file_at(m, core)["algorithm"] = "md5";
       },
       NOT_HTTPS, NOT_HTTPS},
      {"unknown algorithm", [&](Json& m) { file_at(m, core)["algorithm"] = "md5"; }, BAD_FILE, BAD_FILE},
      {"algorithm in capitals", [&](Json& m) { file_at(m, core)["algorithm"] = "SHA256"; },
       BAD_FILE, BAD_FILE},
      {"sha1 with 64 characters", [&](Json& m) { file_at(m, core)["algorithm"] = "sha1"; },
       BAD_FILE, BAD_FILE},
      {"sha512 with 64 characters", [&](Json& m) { file_at(m, core)["algorithm"] = "sha512"; },
       BAD_FILE, BAD_FILE},
      {"hash one short", [&](Json& m) { file_at(m, core)["hash"] = std::string(63, 'a'); },
       BAD_FILE, BAD_FILE},
      {"hash with g", [&](Json& m) { file_at(m, core)["hash"] = std::string(63, 'a') + "g"; },
       BAD_FILE, BAD_FILE},
      {"hash with a blank", [&](Json& m) { file_at(m, core)["hash"] = std::string(63, 'a') + " "; },
       BAD_FILE, BAD_FILE},
      {"hash in capitals", [&](Json& m) { file_at(m, core)["hash"] = std::string(32, 'A') + std::string(32, 'F'); },
       "", ""},
      {"hash of mixed case", [&](Json& m) { file_at(m, core)["hash"] = "0123456789abcdefABCDEF" + std::string(42, '9'); },
       "", ""},
      {"size of exactly 2^31", [&](Json& m) { file_at(m, core)["size"] = 2147483648ULL; }, "", ""},
      {"size one over 2^31", [&](Json& m) { file_at(m, core)["size"] = 2147483649ULL; },
       BAD_FILE, BAD_FILE},
      {"size zero", [&](Json& m) { file_at(m, core)["size"] = 0; }, "", ""},
      {"unknown platform", [&](Json& m) { file_at(m, core)["platform"] = "macos"; }, BAD_FILE, BAD_FILE},
      {"platform in capitals", [&](Json& m) { file_at(m, core)["platform"] = "Linux"; },
       BAD_FILE, BAD_FILE},
      {"option and preserve are free", [&](Json& m) {
         file_at(m, core)["option"] = "shaders";
         file_at(m, core)["preserve"] = true;
       },
       "", ""},
  });
}

TEST(ManifestValidation, RepeatedPaths) {
  auto add = [](const std::string& path, const std::string& platform) {
    return [=](Json& m) { m["files"].push_back(sample_file(path, platform)); };
  };
  run_cases({
      {"two files for all", add("libraries/fabric-loader.jar", "all"), REPEATED, REPEATED},
      {"all then linux", add("libraries/fabric-loader.jar", "linux"), REPEATED, ""},
      {"windows then all", add("libraries/natives-windows.jar", "all"), "", REPEATED},
      {"two linux files", add("libraries/natives-linux.jar", "linux"), REPEATED, ""},
      {"two windows files", add("libraries/natives-windows.jar", "windows"), "", REPEATED},
      {"linux and windows share a path", add("libraries/natives-linux.jar", "windows"), "", ""},
      {"paths differ in letter case", add("libraries/Fabric-Loader.jar", "all"), "", ""},
      {"repeat with a different address", [](Json& m) {
         Json file = sample_file("mods/minimap.jar", "all");
         file["url"] = "https://mirror.velmoran.example/minimap.jar";
         m["files"].push_back(file);
       },
       REPEATED, REPEATED},
      {"earlier broken file wins", [](Json& m) {
         m["files"].push_back(sample_file("options.txt", "all"));
         m["files"].push_back(sample_file("z.txt", "all"));
         m["files"][m["files"].size() - 1]["size"] = 2147483649ULL;
         m["files"][0]["hash"] = "x";
       },
       BAD_FILE, BAD_FILE},
  });
}

TEST(ManifestValidation, LaunchEntry) {
  auto classpath = [](const char* platform) -> std::function<Json&(Json&)> {
    return [=](Json& m) -> Json& { return m["launch"][platform]["classpath"]; };
  };
  run_cases({
      {"no entry for the platform", [](Json& m) { m["launch"].erase("linux"); }, NO_LAUNCH, ""},
      {"only an entry with a capital", [](Json& m) {
         m["launch"] = {{"Linux", m["launch"]["linux"]}, {"Windows", m["launch"]["windows"]}};
       },
       NO_LAUNCH, NO_LAUNCH},
      {"empty launch map", [](Json& m) { m["launch"] = Json::object(); }, NO_LAUNCH, NO_LAUNCH},
      {"empty class path", [&](Json& m) { classpath("linux")(m) = Json::array(); }, "", ""},
      {"library of the other platform", [&](Json& m) {
         classpath("linux")(m).push_back("libraries/natives-windows.jar");
       },
       NO_LIBRARY, ""},
      {"library not in the manifest", [&](Json& m) { classpath("windows")(m).push_back("missing.jar"); },
       "", NO_LIBRARY},
      {"library differs in letter case", [&](Json& m) {
         classpath("linux")(m)[0] = "libraries/Fabric-loader.jar";
       },
       NO_LIBRARY, ""},
      {"unsafe class path entry", [&](Json& m) { classpath("linux")(m).push_back("../x.jar"); },
       UNSAFE, ""},
      {"unsafe entry before a missing one", [&](Json& m) {
         classpath("windows")(m).push_back("missing.jar");
         classpath("windows")(m).push_back("/abs.jar");
       },
       "", NO_LIBRARY},
      {"other platforms are not looked at", [](Json& m) {
         m["launch"]["macos"] = m["launch"]["linux"];
         m["launch"]["macos"]["classpath"] = {"../../etc/passwd"};
       },
       "", ""},
      {"the optional mod may be on the class path", [&](Json& m) {
         classpath("linux")(m).push_back("mods/minimap.jar");
       },
       "", ""},
  });
}

TEST(ManifestValidation, RuntimeEntry) {
  auto runtime = [](const char* platform) -> std::function<Json&(Json&)> {
    return [=](Json& m) -> Json& { return m["runtime"][platform]; };
  };
  run_cases({
      {"no entry for the platform", [](Json& m) { m["runtime"].erase("windows"); }, "", NO_JAVA},
      {"launch checked before runtime", [](Json& m) {
         m["runtime"].erase("linux");
         m["launch"].erase("linux");
       },
       NO_LAUNCH, ""},
      {"directory without the slash", [&](Json& m) { runtime("linux")(m)["directory"] = ".runtime"; },
       BAD_JAVA, ""},
      {"directory of another prefix", [&](Json& m) { runtime("linux")(m)["directory"] = ".runtimes/j"; },
       BAD_JAVA, ""},
      {"runtime folder further in", [&](Json& m) { runtime("linux")(m)["directory"] = "java/.runtime/j"; },
       BAD_JAVA, ""},
      {"directory in capitals", [&](Json& m) { runtime("linux")(m)["directory"] = ".Runtime/j"; },
       BAD_JAVA, ""},
      {"directory of only the prefix", [&](Json& m) { runtime("linux")(m)["directory"] = ".runtime/"; },
       UNSAFE, ""},
      {"nested directory", [&](Json& m) { runtime("linux")(m)["directory"] = ".runtime/a/b"; }, "", ""},
      {"unsafe archive", [&](Json& m) { runtime("windows")(m)["archive"] = "java\\x.zip"; }, "", UNSAFE},
      {"unsafe archive before a bad directory", [&](Json& m) {
         runtime("windows")(m)["archive"] = "../x.zip";
         runtime("windows")(m)["directory"] = "java";
       },
       "", UNSAFE},
      {"archive of the other platform", [&](Json& m) {
         runtime("linux")(m)["archive"] = "java/java-windows.zip";
       },
       BAD_JAVA, ""},
      {"archive not listed", [&](Json& m) { runtime("windows")(m)["archive"] = "java/other.zip"; },
       "", BAD_JAVA},
      {"archive for all platforms", [&](Json& m) {
         m["files"].push_back(sample_file("java/java-any.zip", "all"));
         runtime("linux")(m)["archive"] = "java/java-any.zip";
         runtime("windows")(m)["archive"] = "java/java-any.zip";
       },
       "", ""},
      {"unknown format", [&](Json& m) { runtime("linux")(m)["format"] = "7z"; }, BAD_JAVA, ""},
      {"format in capitals", [&](Json& m) { runtime("windows")(m)["format"] = "ZIP"; }, "", BAD_JAVA},
      {"format tgz", [&](Json& m) { runtime("linux")(m)["format"] = "tgz"; }, BAD_JAVA, ""},
      {"formats are free to swap", [&](Json& m) {
         runtime("linux")(m)["format"] = "zip";
         runtime("windows")(m)["format"] = "tar.gz";
       },
       "", ""},
  });
}

TEST(ManifestValidation, FileCountLimit) {
  TempDir instance;
  EXPECT_EQ(validation_answer(test::manifest_with_files(30000), instance.path(), "linux"), "");
  EXPECT_EQ(validation_answer(test::manifest_with_files(30001), instance.path(), "linux"),
            INCOMPATIBLE);
}

// What a folder holds, so a test can show that the validation changed nothing on disk.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto status = entry.symlink_status();
    entries[fs::relative(entry.path(), folder).string()] =
        fs::is_symlink(status) ? "link " + fs::read_symlink(entry.path()).string()
        : fs::is_directory(status) ? "folder" : "file " + test::read_file(entry.path());
  }
  return entries;
}

TEST(ManifestValidation, LinksInTheInstanceFolder) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& instance, const fs::path& outside)> prepare;
    const char* answer;
  };
  const Row rows[] = {
      {"an installed build", [](const fs::path& instance, const fs::path&) {
         for (const char* path : {"libraries/fabric-loader.jar", "mods/minimap.jar", "options.txt"}) {
           test::write_file(instance / path, "installed");
         }
         fs::create_directories(instance / ".runtime/java-25/bin");
       },
       ""},
      {"a link in place of the mods folder", [](const fs::path& instance, const fs::path& outside) {
         fs::create_directory_symlink(outside, instance / "mods");
       },
       LINK},
      {"a link in place of a file", [](const fs::path& instance, const fs::path& outside) {
         fs::create_directories(instance / "libraries");
         test::write_file(outside / "evil.jar", "x");
         fs::create_symlink(outside / "evil.jar", instance / "libraries/fabric-loader.jar");
       },
       LINK},
      {"a link of another platform's file", [](const fs::path& instance, const fs::path& outside) {
         fs::create_directories(instance / "libraries");
         fs::create_symlink(outside / "x", instance / "libraries/natives-windows.jar");
       },
       LINK},
      {"a link in place of the runtime folder", [](const fs::path& instance, const fs::path& outside) {
         fs::create_directory_symlink(outside, instance / ".runtime");
       },
       LINK},
      {"a link that no manifest path passes", [](const fs::path& instance, const fs::path& outside) {
         fs::create_directory_symlink(outside, instance / "saves");
       },
       ""},
  };
  for (const auto& row : rows) {
    TempDir root;
    const fs::path instance = root / "instance";
    const fs::path outside = root / "outside";
    fs::create_directories(instance);
    fs::create_directories(outside);
    row.prepare(instance, outside);
    const auto before_instance = listing(instance);
    const auto before_outside = listing(outside);
    EXPECT_EQ(validation_answer(sample_manifest(), instance, "linux"), row.answer) << row.name;
    EXPECT_EQ(listing(instance), before_instance) << row.name;
    EXPECT_EQ(listing(outside), before_outside) << row.name;
  }
}

// A large manifest has its paths tested in runs on several threads; whichever run meets a fault
// first, the answer is the first fault in manifest order, with a file's path judged before the
// rest of it, as on one thread.
TEST(ManifestValidation, FirstFaultOfALargeManifestOnAnyNumberOfThreads) {
  constexpr std::size_t FILES = 16384;  // four runs of 4,096 paths on four threads
  // Read once; each row changes its own copy of the files.
  const auto large = parse_manifest(test::manifest_with_files(FILES).dump());
  ASSERT_TRUE(large) << large.error();
  using Files = std::vector<PackFile>;
  struct Row {
    const char* name;
    std::vector<std::size_t> links;  // files whose place holds a link
    std::function<void(Files& files)> change;
    const char* answer;
  };
  const Row rows[] = {
      {"a link in the last file of the first run", {4095}, {}, LINK},
      {"a link in the first file of the second run", {4096}, {}, LINK},
      {"a link in the last file", {FILES - 1}, {}, LINK},
      {"a link before a plain address in the same run", {10000},
       [](Files& files) { files[12000].url = "http://cdn.velmoran.example/x.jar"; }, LINK},
      {"a plain address before a link in the same run", {12000},
       [](Files& files) { files[10000].url = "http://cdn.velmoran.example/x.jar"; }, NOT_HTTPS},
      {"a link in the first run, an unsafe path in the last", {2000},
       [](Files& files) { files[14000].path = "../escape.jar"; }, LINK},
      {"an unsafe path in the first run, a link in the last", {14000},
       [](Files& files) { files[2000].path = "../escape.jar"; }, UNSAFE},
      {"a link and a bad digest in one file", {9000},
       [](Files& files) { files[9000].hash = "not hex"; }, LINK},
      {"a repeated path before a link", {5001},
       [](Files& files) { files[5000].path = files[4999].path; }, REPEATED},
      {"a link in every run after a bad size", {1000, 6000, 9000, 15000},
       [](Files& files) { files[500].size = MAX_BUILD_FILE_SIZE + 1; }, BAD_FILE},
      {"no fault", {}, {}, ""},
  };
  for (const auto& row : rows) {
    TempDir root;
    const fs::path instance = root / "instance";
    fs::create_directories(instance / "mods");
    for (const std::size_t i : row.links) {
      fs::create_symlink(root / "elsewhere", instance / large->files[i].path);
    }
    Manifest manifest = *large;
    if (row.change) row.change(manifest.files);
    for (const std::size_t threads : {1, 4}) {
      const Status answer = validate_manifest(manifest, instance, "linux", threads);
      EXPECT_EQ(answer ? std::string() : answer.error(), row.answer)
          << row.name << " on " << threads << " threads";
    }
  }
}

// The threads that test a large manifest's paths cannot all start (the user's limit on
// threads): the validation answers why, and the process goes on. Root is never held to the
// limit, so the validation runs as a user of the test's own.
TEST(ManifestValidation, PathTestThreadsThatCannotStartAreAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "a user of the test's own needs root";
  const auto large = parse_manifest(test::manifest_with_files(16384).dump());
  ASSERT_TRUE(large) << large.error();
  TempDir root;
  const fs::path instance = root / "instance";
  fs::create_directories(instance / "mods");
  const uid_t user = test::user_of_this_test();
  for (const fs::path& folder : {root.path(), instance, instance / "mods"}) {
    ASSERT_EQ(chown(folder.c_str(), user, user), 0);
  }
  // The main thread and one more: the second of the four path-test threads is refused.
  const int status = test::run_forked_as(user, 2, [&] {
    const Status answer = validate_manifest(*large, instance, "linux", 4);
    const std::string expected =
        "Не удалось запустить проверку файлов сборки: Resource temporarily unavailable "
        "(os error 11)";
    if (!answer && answer.error() == expected) return 0;
    std::fprintf(stderr, "answered: %s\n", answer ? "valid" : answer.error().c_str());
    return 2;
  });
  EXPECT_EQ(status, 0) << "1 it threw, 2 another answer, -1 aborted";
}

TEST(ManifestValidation, InstanceFolderReachedThroughALink) {
  TempDir root;
  fs::create_directories(root / "real-instance");
  fs::create_directory_symlink(root / "real-instance", root / "instance");
  EXPECT_EQ(validation_answer(sample_manifest(), root / "instance", "linux"), "");
}

TEST(RuntimeArchiveFile, FindsThePlatformsOwnOrCommonFile) {
  Json document = sample_manifest();
  document["files"].push_back(sample_file("java/java-any.zip", "all"));
  document["files"].push_back(sample_file("java/java-linux.tar.gz", "windows"));
  const auto manifest = parse_manifest(document.dump());
  ASSERT_TRUE(manifest);
  struct Row {
    const char* archive;
    const char* platform;
    std::optional<std::size_t> file;  // index in files
  };
  const Row rows[] = {
      {"java/java-linux.tar.gz", "linux", 3},
      {"java/java-linux.tar.gz", "windows", 8},
      {"java/java-windows.zip", "linux", std::nullopt},
      {"java/java-any.zip", "linux", 7},
      {"java/java-any.zip", "windows", 7},
      {"java/missing.zip", "linux", std::nullopt},
  };
  for (const auto& row : rows) {
    const Runtime runtime{row.archive, ".runtime/java-25", "25", "zip"};
    const PackFile* found = runtime_archive_file(*manifest, runtime, row.platform);
    const PackFile* expected = row.file ? &manifest->files[*row.file] : nullptr;
    EXPECT_EQ(found, expected) << row.archive << " " << row.platform;
  }
}

}  // namespace
}  // namespace velmoran::game
