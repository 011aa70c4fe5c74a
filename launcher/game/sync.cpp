#include "game/sync.h"


#include <nlohmann/json.hpp>

#include "auth/site_contract.h"
#include "common/io_error.h"
#include "game/build_file.h"
#include "game/build_signature.h"
#include "game/managed_mods.h"
#include "game/manifest_fetch.h"
#include "game/manifest_validation.h"
#include "game/marker_file.h"
#include "game/runtime_unpack.h"
#include "net/transfer_engine.h"

namespace velmoran {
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
Status run_file_jobs(const GameContext& game, const std::vector<PackFile>& selected,
                     std::size_t concurrency) {
  net::TransferEngine engine(game.download_client);
  std::size_t next = 0;
  return engine.run(
      [&]() -> std::unique_ptr<net::TransferJob> {
        if (next == selected.size()) return nullptr;
        return build_file_job(game, selected[next++]);
      },
      concurrency);
}

uint64_t total_size(const std::vector<PackFile>& files) {
  uint64_t total = 0;
  for (const auto& file : files) total += file.size;  // at most 30,000 × 2^31: no overflow
  return total;
}

}  // namespace

SyncSettings SyncSettings::from(const BuildConfig& config) {
  SyncSettings settings;
  settings.manifest_url = site::build_manifest_url(config.site_base_url);
  settings.signature_url = site::build_signature_url(config.site_base_url);
  settings.config_text = std::string(config.config_text);
  return settings;
}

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

}  // namespace velmoran
