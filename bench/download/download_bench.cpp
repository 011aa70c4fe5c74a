// What the launcher's way of fetching build files costs and gains, each against a baseline in
// the same run and from the same server:
//   one large file: a build-file job (digest while streaming, flush to disk, move into place)
//     against a bare libcurl transfer into a file, and against that transfer followed by a
//     digest of the finished file (what streaming the digest saves);
//   many small files from a server that takes a while to answer: 24 jobs at once in one
//     transfer loop against the same jobs one at a time;
//   many small files answered at once, where the file work (flushes, digests, moves) counts:
//     24 jobs lent a worker pool, as the synchronisation runs them, against the same jobs doing
//     that work on the loop thread.
// Prints the median of several rounds and the ratios.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/worker_pool.h"
#include "game/build_file.h"
#include "https_file_server.h"
#include "game/game_context.h"
#include "common/identity.h"
#include "net/transfer_engine.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

using namespace velmoran;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr std::size_t LARGE_BYTES = 128u << 20;
constexpr int SMALL_FILES = 240;
constexpr std::size_t SMALL_BYTES = 16u << 10;

double median_seconds(const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < ROUNDS; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) % 256);
  return bytes;
}

size_t write_to_file(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// A bare transfer: one easy handle, the same trust settings, the body straight into a file.
void bare_download(const std::string& url, const std::string& roots, const std::string& into) {
  std::FILE* out = std::fopen(into.c_str(), "wb");
  CURL* easy = curl_easy_init();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_to_file);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
  if (curl_easy_perform(easy) != CURLE_OK) std::fprintf(stderr, "bare download failed\n");
  curl_easy_cleanup(easy);
  std::fclose(out);
}

void report(const char* what, double launcher, const char* baseline_name, double baseline) {
  std::printf("%-44s %8.3f s   %-34s %8.3f s   ratio %.2f\n", what, launcher, baseline_name,
              baseline, launcher / baseline);
}

}  // namespace

int main() {
  if (!net::init_network()) return 1;
  test::TempDir folder;
  test::make_test_pki(folder.path());
  const std::string roots = test::read_file(folder / "ca.pem");
  const std::string large = pattern(LARGE_BYTES);
  const std::string small = pattern(SMALL_BYTES);
  test::write_file(folder / "large.bin", large);
  test::write_file(folder / "small.bin", small);
  const auto large_hash = game::file_digest(folder / "large.bin", "sha256");
  const auto small_hash = game::file_digest(folder / "small.bin", "sha256");
  if (!large_hash || !small_hash) return 1;

  test::HttpsFileServer server(folder.path(), folder.path());
  nlohmann::json routes = {{"/large", {{"file", (folder / "large.bin").string()}}}};
  for (int i = 0; i < SMALL_FILES; ++i) {
    routes["/small" + std::to_string(i)] = {{"file", (folder / "small.bin").string()},
                                            {"steps", {{{"serve", {{"head_delay", 0.02}}}}}}};
    routes["/quick" + std::to_string(i)] = {{"file", (folder / "small.bin").string()}};
  }
  server.set_routes(routes);

  net::DownloadSettings settings;
  settings.user_agent = std::string(DOWNLOAD_USER_AGENT);
  settings.trusted_roots_pem = roots;
  auto game = game::create_game_context(folder / "settings", settings);
  if (!game) return 1;
  game->status->begin_files("bench", ~uint64_t{0});
  const auto instance = game->instance_folder;

  game::PackFile large_file;
  large_file.path = "large.bin";
  large_file.url = server.url("/large");
  large_file.size = LARGE_BYTES;
  large_file.hash = *large_hash;
  large_file.algorithm = "sha256";

  const double job = median_seconds([&] {
    std::filesystem::remove(instance / "large.bin");
    if (!game::download_build_file(*game, large_file)) std::fprintf(stderr, "job failed\n");
  });
  const double bare = median_seconds(
      [&] { bare_download(server.url("/large"), roots, (folder / "bare.bin").string()); });
  const double bare_then_digest = median_seconds([&] {
    bare_download(server.url("/large"), roots, (folder / "bare.bin").string());
    (void)game::file_digest(folder / "bare.bin", "sha256");
  });
  std::printf("one file of %zu MiB\n", LARGE_BYTES >> 20);
  report("  build-file job", job, "bare libcurl transfer", bare);
  report("  build-file job", job, "bare transfer, then digest", bare_then_digest);

  const auto small_run = [&](std::size_t at_once, const std::string& route, bool pooled) {
    return median_seconds([&] {
      for (int i = 0; i < SMALL_FILES; ++i) {
        std::filesystem::remove(instance / ("small" + std::to_string(i)));
      }
      std::unique_ptr<WorkerPool> pool;
      if (pooled) pool = WorkerPool::start(WorkerPool::threads_for_machine(8)).value();
      int next = 0;
      net::TransferEngine engine(game->download_client);
      const auto ran = engine.run(
          [&]() -> std::unique_ptr<net::TransferJob> {
            if (next == SMALL_FILES) return nullptr;
            game::PackFile file;
            file.path = "small" + std::to_string(next);
            file.url = server.url(route + std::to_string(next));
            file.size = SMALL_BYTES;
            file.hash = *small_hash;
            file.algorithm = "sha256";
            ++next;
            return game::build_file_job(*game, file, game::FileJobAid{{}, pool.get()});
          },
          at_once);
      if (!ran) std::fprintf(stderr, "run failed: %s\n", ran.error().c_str());
    });
  };
  const double parallel = small_run(24, "/small", false);
  const double one_by_one = small_run(1, "/small", false);
  std::printf("%d files of %zu KiB, 20 ms before each answer\n", SMALL_FILES, SMALL_BYTES >> 10);
  report("  24 jobs at once in one loop", parallel, "one job at a time", one_by_one);
  const double lent_pool = small_run(24, "/quick", true);
  const double on_loop = small_run(24, "/quick", false);
  std::printf("%d files of %zu KiB, answered at once\n", SMALL_FILES, SMALL_BYTES >> 10);
  report("  24 jobs, file work on a pool", lent_pool, "file work on the loop thread", on_loop);
  return 0;
}
