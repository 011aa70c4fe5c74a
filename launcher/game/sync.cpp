#include "game/sync.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/io_error.h"
#include "common/worker_pool.h"
#include "game/build_file.h"
#include "game/build_signature.h"
#include "game/flush_batch.h"
#include "game/managed_mods.h"
#include "game/manifest_fetch.h"
#include "game/manifest_validation.h"
#include "game/marker_file.h"
#include "game/runtime_unpack.h"
#include "net/transfer_engine.h"
#include "os/file_io.h"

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

// The Java runtime, unpacked on a thread of its own as soon as the archive's job has put a
// verified archive in place, so the unpacking overlaps the download of the other files; only
// the swap into the runtime folder waits for the run to get there. Without an early start (no
// archive entry, or its job never ended) the run stages it itself when it gets there. Dropped
// before the swap (a failed run), the staged folder goes again.
// Made and taken on the run's thread, started once by the loop that places the archive; the
// unpacking thread owns nothing but its own copies and hands its answer over through the join,
// which happens after every loop has ended.
class EarlyRuntime {
 public:
  EarlyRuntime(fs::path instance_folder, const Runtime* runtime, const PackFile* archive)
      : instance_folder_(std::move(instance_folder)) {
    if (runtime != nullptr) runtime_ = *runtime;
    if (archive != nullptr) {
      archive_path_ = archive->path;
      archive_hash_ = archive->hash;
    }
  }
  EarlyRuntime(const EarlyRuntime&) = delete;
  EarlyRuntime& operator=(const EarlyRuntime&) = delete;
  ~EarlyRuntime() {
    if (thread_.joinable()) thread_.join();
  }

  // The archive whose placing starts the unpacking; none when there is nothing to unpack.
  const std::optional<std::string>& archive_path() const { return archive_path_; }

  void start() {
    if (!runtime_ || !archive_hash_ || thread_.joinable()) return;
    thread_ = std::thread([this] { staged_.emplace(stage()); });
  }

  // The staged runtime, waiting for an early unpacking that is still running.
  Result<StagedRuntime> take() {
    if (thread_.joinable()) thread_.join();
    if (staged_) return std::move(*staged_);
    if (!runtime_ || !archive_hash_) return fail("Нет архива Java.");
    return stage();
  }

 private:
  Result<StagedRuntime> stage() {
    return stage_java_runtime(instance_folder_, *runtime_, *archive_hash_);
  }

  fs::path instance_folder_;
  std::optional<Runtime> runtime_;
  std::optional<std::string> archive_path_;
  std::optional<std::string> archive_hash_;
  std::thread thread_;
  std::optional<Result<StagedRuntime>> staged_;  // written by thread_ before it ends
};

// Forwards to a file job and calls `placed` once the job has ended with success (its file
// verified and in place), on the thread of the loop that drives it.
class PlacedNotice final : public net::TransferJob {
 public:
  PlacedNotice(std::unique_ptr<net::TransferJob> job, std::function<void()> placed)
      : job_(std::move(job)), placed_(std::move(placed)) {}

  Start begin_attempt(unsigned attempt) override {
    auto start = job_->begin_attempt(attempt);
    if (auto* verdict = std::get_if<net::Verdict>(&start)) notice(*verdict);
    return start;
  }
  std::optional<net::Verdict> on_head(const net::ResponseHead& head) override {
    return job_->on_head(head);
  }
  std::optional<net::Verdict> on_body(std::span<const char> piece) override {
    return job_->on_body(piece);
  }
  net::Verdict on_body_end() override { return notice(job_->on_body_end()); }
  net::Verdict on_fault(net::NetworkFault fault) override { return job_->on_fault(fault); }
  net::Verdict on_later(net::Verdict delivered) override {
    return notice(job_->on_later(std::move(delivered)));
  }
  std::string on_exhausted(const std::string& last_wording) override {
    return job_->on_exhausted(last_wording);
  }

 private:
  net::Verdict notice(net::Verdict verdict) {
    if (verdict.kind() == net::Verdict::Kind::done && placed_) std::exchange(placed_, {})();
    return verdict;
  }

  std::unique_ptr<net::TransferJob> job_;
  std::function<void()> placed_;
};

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

// The transfers decrypt every byte of the build on their loop's thread, which is then the
// busiest of the run, so the places are shared among several loops: two as soon as there are
// two cores (one loop then decrypts while the other waits for the pool), one more for every
// two cores beyond, at most four. Files waiting for their batch's flush hold no place, and
// many may wait, so a slow flush (the disk busy with a large file or the runtime) does not
// stop new transfers.
net::RunLimits file_run_limits(std::size_t concurrency) {
  const std::size_t cores = WorkerPool::threads_for_machine(8);
  return net::RunLimits{.in_progress = concurrency,
                        .finishing = 32 * concurrency,
                        .loops = cores == 1 ? 1 : std::clamp<std::size_t>(cores / 2, 2, 4)};
}

// The up-to-date tests of a run's files (stat and whole-file digests), worked out on a pool in
// the order the jobs are fed, largest file first, at most CHECK_LOOKAHEAD files ahead of the
// feeding: while a job waits for the largest file's digest, the pool gets through the many
// small ones behind it. The first tests start as soon as the files are selected, so the
// largest file's digest runs while the manifest is still being validated; they only read, and
// a path the validation would refuse is refused by the test itself (BuildFileChecker), so
// nothing outside the instance folder is read however the validation ends.
// Each job takes its own file's answer when it is fed, so progress and messages come in
// feeding order. The pool is made on the run's thread, so its threads carry that thread's
// rights; the file jobs write and digest their files on it too. Tests still queued when the
// run halts are skipped.
class UpToDateChecks {
 public:
  static constexpr std::size_t CHECK_LOOKAHEAD = 256;

  UpToDateChecks(std::unique_ptr<WorkerPool> pool, const fs::path& instance_folder,
                 const std::vector<PackFile>& selected)
      : files_(instance_folder),
        selected_(selected),
        order_(download_order(selected)),
        checks_(selected.size()),
        pool_(std::move(pool)) {
    look_ahead(0);
  }
  UpToDateChecks(const UpToDateChecks&) = delete;
  UpToDateChecks& operator=(const UpToDateChecks&) = delete;
  // The pool drains before it goes: the tests still queued then are skipped.
  ~UpToDateChecks() { halt(); }

  const std::vector<std::size_t>& order() const { return order_; }
  WorkerPool& pool() { return *pool_; }

  // The answer for order()[position], the tests kept CHECK_LOOKAHEAD files beyond it.
  std::future<Result<bool>> take(std::size_t position) {
    look_ahead(position);
    return std::move(checks_[position]);
  }

  void halt() { halted_ = true; }

 private:
  void look_ahead(std::size_t fed) {
    for (; started_ < std::min(order_.size(), fed + CHECK_LOOKAHEAD); ++started_) {
      checks_[started_] =
          pool_->run([&halted = halted_, &files = files_, &file = selected_[order_[started_]]] {
            return halted ? Result<bool>(false) : files.check(file);
          });
    }
  }

  const BuildFileChecker files_;
  const std::vector<PackFile>& selected_;
  const std::vector<std::size_t> order_;
  std::vector<std::future<Result<bool>>> checks_;
  std::size_t started_ = 0;  // tests started for order_[0 .. started_)
  std::atomic<bool> halted_ = false;
  // Last: it goes first, once it has run the tasks that use the members above.
  std::unique_ptr<WorkerPool> pool_;
};

// Up to `concurrency` file jobs at once, the list fed lazily as places free up, in the order of
// the checks; the first job that fails ends the run and drops the others where they stand.
// The loop threads only drive transfers: the jobs take their up-to-date answers from `checks`,
// and the writes and digests of their files run on its pool, and their verified files wait in
// one batch for the flush and the move. The job of the runtime archive starts the early
// unpacking once its file is in place.
Status run_file_jobs(const GameContext& game, const std::vector<PackFile>& selected,
                     std::size_t concurrency, UpToDateChecks& checks, EarlyRuntime& runtime) {
  std::error_code made;
  fs::create_directories(game.instance_folder, made);
  if (made) return fail(io_error_message(BUILD_FILES_ERROR, made));
  auto file_system = os::open_file(game.instance_folder, O_RDONLY | O_DIRECTORY);
  if (!file_system) return fail(io_error_message(BUILD_FILES_ERROR, file_system.error()));
  // Outlives the run, which waits for every file handed to it.
  FlushBatch batch(std::move(*file_system));
  net::TransferEngine engine(game.download_client);
  const std::vector<std::size_t>& order = checks.order();
  std::size_t next = 0;  // jobs fed for order[0 .. next)
  auto ran = engine.run(
      [&]() -> std::unique_ptr<net::TransferJob> {
        if (next == order.size()) return nullptr;
        const PackFile& file = selected[order[next]];
        FileJobAid aid{checks.take(next), &checks.pool(), &batch};
        ++next;
        auto job = build_file_job(game, file, std::move(aid));
        if (file.path != runtime.archive_path()) return job;
        return std::make_unique<PlacedNotice>(std::move(job), [&runtime] { runtime.start(); });
      },
      file_run_limits(concurrency));
  checks.halt();
  return ran;
}

uint64_t total_size(const std::vector<PackFile>& files) {
  uint64_t total = 0;
  for (const auto& file : files) total += file.size;  // at most 30,000 × 2^31: no overflow
  return total;
}

}  // namespace

// A large file that started last would download alone at the end with the other places idle;
// started first, it streams while the small files fill the other places around it.
std::vector<std::size_t> download_order(const std::vector<PackFile>& files) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return files[a].size > files[b].size;
  });
  return order;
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

  auto manifest_bytes = fetch_build_bytes(game, settings.manifest_url, MAX_MANIFEST_BYTES,
                                          settings.manifest_request_limit);
  if (!manifest_bytes) return fail(manifest_bytes.error());
  auto signature_bytes = fetch_build_bytes(game, settings.signature_url, MAX_SIGNATURE_BYTES,
                                           settings.manifest_request_limit);
  if (!signature_bytes) return fail(signature_bytes.error());
  if (auto verified = verify_build_signature(*manifest_bytes, *signature_bytes,
                                             settings.config_text);
      !verified) {
    return fail(verified.error());
  }

  auto manifest = parse_manifest(*manifest_bytes);
  if (!manifest) return fail(manifest.error());
  const auto selected = select_files(*manifest, preferences, settings.platform);
  auto pool = WorkerPool::start(WorkerPool::threads_for_machine(8), "velmoran-files");
  if (!pool) return fail(io_error_message(FILE_CHECK_THREADS_ERROR, pool.error()));
  // Declared after `selected`, whose files its tests read until it goes.
  UpToDateChecks checks(std::move(*pool), game.instance_folder, selected);
  if (auto valid = validate_manifest(*manifest, game.instance_folder, settings.platform); !valid) {
    return fail(valid.error());
  }

  game.status->begin_files(manifest->version, total_size(selected));
  game.status->set(GamePhase::installing, "Проверяем и загружаем файлы клиента…");

  const Runtime* runtime = platform_entry(manifest->runtime, settings.platform);
  EarlyRuntime early_runtime(game.instance_folder, runtime,
                             runtime ? runtime_archive_file(*manifest, *runtime, settings.platform)
                                     : nullptr);
  if (auto files = run_file_jobs(game, selected, DOWNLOAD_CONCURRENCY, checks, early_runtime);
      !files) {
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
  auto staged = early_runtime.take();
  if (!staged) return fail(staged.error());
  if (auto placed = staged->put_in_place(); !placed) return fail(placed.error());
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
