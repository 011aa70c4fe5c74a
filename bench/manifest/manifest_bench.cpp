// How much reading and validating the largest manifest the launcher accepts costs next to what
// any JSON parse of the same bytes costs. Prints the median time of each and their ratio, once
// for a fresh instance folder and once for one where every file of the build is in place; beside
// the validation alone, the same with all its path tests on one thread.
// Both sides run in the same process, so the ratio holds under load; pin it to quiet cores with
// `taskset -c 0,1 manifest_bench`.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/manifest.h"
#include "game/manifest_validation.h"

namespace {

namespace fs = std::filesystem;
using velmoran::game::MAX_BUILD_FILES;

constexpr int ROUNDS = 9;

std::string hex_digest(std::size_t length, std::size_t seed) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex(length, '0');
  for (std::size_t i = 0; i < length; ++i) hex[i] = DIGITS[(seed * 2654435761u + i * 40503u) % 16];
  return hex;
}

// Library paths as deep as a real game build's: group folders, artifact, version, jar.
std::string file_path(std::size_t i) {
  const std::string artifact = "a" + std::to_string(i);
  return "libraries/g" + std::to_string(i % 40) + "/" + artifact + "/1." +
         std::to_string(i % 9) + "/" + artifact + ".jar";
}

nlohmann::ordered_json file_record(const std::string& path, std::size_t i, const char* platform) {
  // Mostly SHA-1, as the game's own libraries are published.
  static constexpr const char* ALGORITHMS[] = {"sha1", "sha1", "sha1", "sha1", "sha256", "sha512"};
  static constexpr std::size_t LENGTHS[] = {40, 40, 40, 40, 64, 128};
  return {{"path", path},
          {"url", "https://cdn.velmoran.example/" + path},
          {"size", 1000 + i * 37},
          {"hash", hex_digest(LENGTHS[i % 6], i)},
          {"algorithm", ALGORITHMS[i % 6]},
          {"platform", platform}};
}

std::string largest_manifest() {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  files.push_back(file_record("java/java-linux.tar.gz", 0, "linux"));
  nlohmann::ordered_json classpath = nlohmann::ordered_json::array();
  for (std::size_t i = 1; i < MAX_BUILD_FILES; ++i) {
    files.push_back(file_record(file_path(i), i, i % 10 == 0 ? "windows" : "all"));
    if (i % 100 == 1) classpath.push_back(file_path(i));
  }
  const nlohmann::ordered_json launch = {{"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                                         {"classpath", classpath},
                                         {"jvm", {"-Xmx${ram}"}},
                                         {"game", {"--version", "${version_name}"}}};
  const nlohmann::ordered_json runtime = {{"archive", "java/java-linux.tar.gz"},
                                          {"directory", ".runtime/java-25"},
                                          {"version", "25.0.1"},
                                          {"format", "tar.gz"}};
  const nlohmann::ordered_json manifest = {
      {"schema", 1}, {"id", "minigame"}, {"version", "2026.12.1"}, {"minecraft", "26.2"},
      {"fabric", "0.17.3"}, {"java", 25}, {"server", "play.velmoran.example"},
      {"files", files}, {"launch", {{"linux", launch}}}, {"runtime", {{"linux", runtime}}}};
  return manifest.dump();
}

double median_ms(const std::function<void()>& work) {
  std::vector<double> times;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void install_every_file(const fs::path& instance) {
  for (std::size_t i = 1; i < MAX_BUILD_FILES; ++i) {
    const fs::path file = instance / file_path(i);
    fs::create_directories(file.parent_path());
    std::ofstream(file).put('x');
  }
}

bool compare(const char* label, const std::string& bytes, const fs::path& instance) {
  bool all_valid = true;
  const double baseline = median_ms([&] {
    const auto document = nlohmann::json::parse(bytes);
    if (document.size() != 10) std::abort();
  });
  const double measured = median_ms([&] {
    const auto manifest = velmoran::game::parse_manifest(bytes);
    all_valid = all_valid && manifest && velmoran::game::validate_manifest(*manifest, instance);
  });
  const auto parsed = velmoran::game::parse_manifest(bytes);
  if (!parsed) std::abort();
  const double validation = median_ms([&] {
    all_valid = all_valid && velmoran::game::validate_manifest(*parsed, instance);
  });
  // The same with every path tested on this thread, to show what the path-test threads save.
  const double one_thread = median_ms([&] {
    all_valid = all_valid && velmoran::game::validate_manifest(
                                 *parsed, instance, velmoran::game::BUILD_PLATFORM, 1);
  });
  if (!all_valid) {
    std::fprintf(stderr, "%s: the generated manifest did not pass\n", label);
    return false;
  }
  std::printf("%-18s nlohmann::json::parse %7.2f ms   parse_manifest + validation %7.2f ms "
              "(validation alone %6.2f ms, paths on one thread %6.2f ms)   ratio %.2f\n",
              label, baseline, measured, validation, one_thread, measured / baseline);
  return true;
}

}  // namespace

int main() {
  const std::string bytes = largest_manifest();
  std::string folder = (fs::temp_directory_path() / "velmoran-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 1;
  const fs::path instance = folder;
  std::printf("manifest of %zu files, %zu bytes, median of %d rounds\n", MAX_BUILD_FILES,
              bytes.size(), ROUNDS);
  bool ok = compare("fresh instance", bytes, instance);
  install_every_file(instance);
  ok = compare("installed instance", bytes, instance) && ok;
  std::error_code ignored;
  fs::remove_all(instance, ignored);
  return ok ? 0 : 1;
}
