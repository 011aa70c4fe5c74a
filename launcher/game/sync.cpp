#include "game/sync.h"

#include <algorithm>
#include <atomic>
#include <future>

#include <nlohmann/json.hpp>

#include "common/worker_pool.h"
#include "game/build_file.h"
#include "game/build_signature.h"
#include "game/managed_mods.h"
#include "game/manifest_fetch.h"
#include "game/manifest_validation.h"
#include "game/marker_file.h"
#include "game/runtime_unpack.h"
#include "net/transfer_engine.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;

std::vector<PackFile> select_files(const Manifest& manifest, const Preferences& preferences,
                                   std::string_view platform) {
  std::vector<PackFile> selected;
  std::size_t position = 0;
  while (auto file = next_wanted_file(manifest, position, preferences, platform)) {
    selected.push_back(std::move(*file));
  }
  return selected;
}

Status unpack_runtime(const fs::path& instance_folder, const Manifest& manifest,
                      std::string_view platform) {
  const Runtime* runtime = platform_entry(manifest.runtime, platform);
  const PackFile* archive = runtime ? runtime_archive_file(manifest, *runtime, platform) : nullptr;
  if (archive == nullptr) return fail("Нет архива Java.");
  return unpack_java_runtime(instance_folder, *runtime, archive->hash);
}

Status write_install_markers(const fs::path& instance_folder, const Manifest& manifest,
                             std::string_view manifest_bytes, std::string_view signature_bytes) {
  if (auto w = write_marker_file(instance_folder / ".velmoran-manifest.json", manifest_bytes); !w) {
    return w;
  }
  if (auto w = write_marker_file(instance_folder / ".velmoran-manifest.json.sig", signature_bytes);
      !w) {
    return w;
  }
  const std::string version_text =
      nlohmann::json(manifest.version).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return write_marker_file(instance_folder / INSTALLED_MARKER, version_text);
}

// Up to `concurrency` file jobs at once, the list fed lazily as places free up; the first job
// that fails ends the run and drops the others where they stand.
// The loop thread only drives transfers: the up-to-date tests (stat and whole-file digests) run
// ahead on a pool, each job taking its own file's answer when it is fed (so progress and
// messages come in list order as before), and the jobs hand the flush and move of their
// finished files to the same pool. The pool is made on this thread, so its threads carry this
// thread's rights; it outlives the run and is drained before it goes.
Status run_file_jobs(const GameContext& game, const std::vector<PackFile>& selected,
                     std::size_t concurrency) {
  // Tests run for the next CHECK_LOOKAHEAD files in list order. A large file's digest alone can
  // outlast those of all the small ones, so the tests of the next LARGE_LOOKAHEAD large files
  // start early wherever they stand in the list (a runtime archive usually comes last).
  constexpr std::size_t CHECK_LOOKAHEAD = 64;
  constexpr std::size_t LARGE_LOOKAHEAD = 4;
  constexpr uint64_t LARGE_FILE = 16u << 20;

  std::atomic<bool> halted = false;  // tests still queued when the run ends are skipped
  WorkerPool pool(WorkerPool::threads_for_machine(8));  // after what its tasks use
  std::vector<std::future<Result<bool>>> checks(selected.size());
  std::vector<std::size_t> large;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (selected[i].size >= LARGE_FILE) large.push_back(i);
  }
  const auto start_check = [&](std::size_t index) {
    if (checks[index].valid()) return;
    checks[index] = pool.run([&halted, &game, &file = selected[index]] {
      return halted ? Result<bool>(false) : check_build_file(game.instance_folder, file);
    });
  };
  std::size_t in_order = 0;     // tests started for selected[0 .. in_order)
  std::size_t large_given = 0;  // tests started for the files large[0 .. large_given)
  std::size_t next = 0;
  const auto look_ahead = [&] {
    for (; in_order < std::min(selected.size(), next + CHECK_LOOKAHEAD); ++in_order) {
      start_check(in_order);
    }
    const auto large_fed = static_cast<std::size_t>(
        std::lower_bound(large.begin(), large.end(), next) - large.begin());
    large_given = std::max(large_given, large_fed);
    for (; large_given < std::min(large.size(), large_fed + LARGE_LOOKAHEAD); ++large_given) {
      start_check(large[large_given]);
    }
  };

  net::TransferEngine engine(game.download_client);
  auto ran = engine.run(
      [&]() -> std::unique_ptr<net::TransferJob> {
        if (next == selected.size()) return nullptr;
        look_ahead();
        FileJobAid aid{std::move(checks[next]), &pool};
        return build_file_job(game, selected[next++], std::move(aid));
      },
      concurrency);
  halted = true;
  return ran;
}

uint64_t total_size(const std::vector<PackFile>& files) {
  uint64_t total = 0;
  for (const auto& file : files) total += file.size;  // at most 30,000 × 2^31: no overflow
  return total;
}

}  // namespace

bool is_file_wanted(const PackFile& file, const Preferences& preferences,
                    std::string_view platform) {
  if (file.platform != ALL_PLATFORMS && file.platform != platform) return false;
  if (!file.option) return true;
  const std::string& option = *file.option;
  if (option == "minimap") return preferences.mods.minimap;
  if (option == "fps") return preferences.mods.fps;
  if (option == "effects") return preferences.mods.effects;
  return false;
}

std::optional<PackFile> next_wanted_file(const Manifest& manifest, std::size_t& position,
                                         const Preferences& preferences,
                                         std::string_view platform) {
  while (position < manifest.files.size()) {
    const PackFile& file = manifest.files[position++];
    if (is_file_wanted(file, preferences, platform)) return file;
  }
  return std::nullopt;
}

Result<Manifest> sync_build(GameContext& game, const Preferences& preferences,
                            const SyncSettings& settings) {
  game.status->set(GamePhase::checking, "Проверяем сборку и файлы…");

  auto manifest_bytes = fetch_build_bytes(game, settings.manifest_url, MAX_MANIFEST_BYTES);
  if (!manifest_bytes) return fail(manifest_bytes.error());
  auto signature_bytes = fetch_build_bytes(game, settings.signature_url, MAX_SIGNATURE_BYTES);
  if (!signature_bytes) return fail(signature_bytes.error());
  if (auto verified = verify_build_signature(*manifest_bytes, *signature_bytes,
                                             settings.config_text);
      !verified) {
    return fail(verified.error());
  }

  auto manifest = parse_manifest(*manifest_bytes);
  if (!manifest) return fail(manifest.error());
  if (auto valid = validate_manifest(*manifest, game.instance_folder, settings.platform); !valid) {
    return fail(valid.error());
  }

  const auto selected = select_files(*manifest, preferences, settings.platform);
  game.status->begin_files(manifest->version, total_size(selected));
  game.status->set(GamePhase::installing, "Проверяем и загружаем файлы клиента…");

  if (auto files = run_file_jobs(game, selected, DOWNLOAD_CONCURRENCY); !files) {
    return fail(files.error());
  }
  const auto is_wanted = [&](const PackFile& file) {
    return is_file_wanted(file, preferences, settings.platform);
  };
  if (auto pruned = prune_managed_mods(game.instance_folder, *manifest, selected, is_wanted);
      !pruned) {
    return fail(pruned.error());
  }

  game.status->set(GamePhase::installing, "Подготавливаем Java 25…");
  if (auto unpacked = unpack_runtime(game.instance_folder, *manifest, settings.platform);
      !unpacked) {
    return fail(unpacked.error());
  }
  if (auto marked = write_install_markers(game.instance_folder, *manifest, *manifest_bytes,
                                          *signature_bytes);
      !marked) {
    return fail(marked.error());
  }
  game.status->set(GamePhase::ready, "Сборка готова к запуску.");
  return std::move(*manifest);
}

Result<GameStatus> install_game(GameContext& game, const Preferences& preferences,
                                const SyncSettings& settings) {
  auto held = game.operation_lock->try_lock();
  if (!held) return fail("Клиент уже занят.");
  if (game.status->snapshot().phase == GamePhase::running) return fail("Сначала закрой Minecraft.");
  auto synced = sync_build(game, preferences, settings);
  if (!synced) {
    game.status->set(GamePhase::error, synced.error());
    return fail(synced.error());
  }
  return game.status->snapshot();
}

}  // namespace velmoran::game
