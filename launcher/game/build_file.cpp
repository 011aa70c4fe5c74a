#include "game/build_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <cerrno>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/io_error.h"
#include "crypto/digest.h"
#include "game/build_url.h"
#include "game/safe_path.h"
#include "net/transfer_engine.h"
#include "os/file_io.h"

namespace velmoran::game {
namespace {

constexpr std::string_view UNKNOWN_ALGORITHM = "Неизвестный алгоритм проверки файлов.";
// OpenSSL could not compute a digest (it had no memory left).
constexpr std::string_view DIGEST_FAILED = "Не удалось проверить файлы сборки.";

// Feeds `digest` with everything `fd` holds from its start; errno on a read failure, else 0.
int digest_whole_file(int fd, crypto::Digest& digest) {
  std::vector<char> block(DIGEST_READ_BLOCK);
  off_t position = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, block.data(), block.size(), position);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    digest.update(std::span<const char>(block.data(), static_cast<std::size_t>(got)));
    position += got;
  }
}

// The lower-case hexadecimal digest of everything `fd` holds.
Result<std::string> digest_of_open_file(int fd, std::string_view algorithm) {
  const auto known = crypto::digest_algorithm_named(algorithm);
  if (!known) return fail(std::string(UNKNOWN_ALGORITHM));
  crypto::Digest digest(*known);
  if (const int error = digest_whole_file(fd, digest)) {
    return fail(io_error_message(BUILD_FILES_ERROR, error));
  }
  auto hex = digest.hex();
  if (!hex) return fail(std::string(DIGEST_FAILED));
  return std::move(*hex);
}

// A Content-Range value that continues the partial file: printable (codes 32 to 126, or tabs)
// and beginning "bytes <offset>-". What follows the hyphen is not looked at.
bool continues_at(const std::optional<std::string>& content_range, uint64_t offset) {
  if (!content_range) return false;
  const bool printable = std::all_of(content_range->begin(), content_range->end(), [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return (code >= 32 && code <= 126) || code == '\t';
  });
  return printable && content_range->starts_with("bytes " + std::to_string(offset) + "-");
}

// The partial file of a whole download, flushed and closed, replaces the target in one step
// when its digest is right, and is deleted when not (a retry). The file's data and size reach
// the disk before the move, so that a power loss cannot leave a target of the right name with
// lost contents; fdatasync writes the data and what is needed to read them back.
net::Verdict verify_and_move(const std::optional<std::string>& digest, const std::string& hash,
                             const std::filesystem::path& partial,
                             const std::filesystem::path& target, const std::string& path) {
  if (!digest) return net::Verdict::abort(std::string(DIGEST_FAILED));
  if (!digests_match(*digest, hash)) {
    if (::unlink(partial.c_str()) != 0) {
      return net::Verdict::abort(io_error_message(BUILD_FILES_ERROR, errno));
    }
    return net::Verdict::retry("файл пришёл повреждённым");
  }
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    return net::Verdict::abort(io_error_message("Не удалось сохранить " + path, errno));
  }
  return net::Verdict::done();
}

// Flushes and closes the partial file; the write error's message on a failure.
std::optional<std::string> flush_and_close(os::UniqueFd& file, const std::string& path) {
  auto flushed = os::flush_data(file.get());
  auto closed = file.close();
  if (!flushed) return io_error_message("Ошибка записи " + path, flushed.error());
  if (!closed) return io_error_message("Ошибка записи " + path, closed.error());
  return std::nullopt;
}

// The last step of a whole download handed to a pool (the job then drops its progress on a
// retry). The same verdicts and messages as on the loop thread.
net::Verdict finish_whole_file(os::UniqueFd& file, const std::optional<std::string>& digest,
                               const std::string& hash, const std::filesystem::path& partial,
                               const std::filesystem::path& target, const std::string& path) {
  if (auto failed = flush_and_close(file, path)) return net::Verdict::abort(*failed);
  return verify_and_move(digest, hash, partial, target, path);
}

// A whole partial file whose digest is missing or wrong never waits for a flush: it is closed
// and, when wrong, deleted (the attempt is retried), with the same verdicts as verify_and_move.
// None: the file is verified.
std::optional<net::Verdict> refuse_unverified(os::UniqueFd& file,
                                              const std::filesystem::path& partial,
                                              const std::optional<std::string>& digest,
                                              const std::string& hash) {
  if (digest && digests_match(*digest, hash)) return std::nullopt;
  (void)file.close();  // its bytes are of no use
  if (!digest) return net::Verdict::abort(std::string(DIGEST_FAILED));
  if (::unlink(partial.c_str()) != 0) {
    return net::Verdict::abort(io_error_message(BUILD_FILES_ERROR, errno));
  }
  return net::Verdict::retry("файл пришёл повреждённым");
}

// What the steps of one partial file share: its descriptor, the digest of the bytes written to
// it, and the message of the first step that failed (after which nothing more is written).
struct SinkState {
  explicit SinkState(crypto::Digest start) : digest(std::move(start)) {}
  crypto::Digest digest;
  os::UniqueFd file;
  std::optional<std::string> failure;
  std::atomic<bool> failed = false;  // read by the loop thread without the sequence
  // Where the file's written bytes reach; NOT_OPENED while it is not open (or failed to open).
  std::atomic<uint64_t> reached = NOT_OPENED;
  static constexpr uint64_t NOT_OPENED = UINT64_MAX;
  os::WriteBackPacer write_back;
};

// Fixed blocks of body bytes, taken by the loop thread and given back by the steps that wrote
// them, so a large file streams through the same few blocks instead of new memory each time.
class BlockStock {
 public:
  std::unique_ptr<char[]> take(std::size_t capacity) {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty() && capacity == capacity_) {
        auto block = std::move(free_.back());
        free_.pop_back();
        return block;
      }
    }
    return std::make_unique_for_overwrite<char[]>(capacity);
  }
  void give(std::unique_ptr<char[]> block, std::size_t capacity) {
    std::lock_guard lock(mutex_);
    if (capacity_ != capacity) {
      free_.clear();
      capacity_ = capacity;
    }
    free_.push_back(std::move(block));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<char[]>> free_;
  std::size_t capacity_ = 0;
};

// The partial file of one download as its bytes stream in: its opening, its writes and its
// digest. Without a pool every step runs at once on the loop thread. With one, the loop thread
// only gathers the body into fixed blocks, and a task sequence on the pool opens the file,
// writes the blocks and feeds the digest in order; the state then belongs to the sequence's
// tasks, which may outlive this object. A failed step is seen by the loop thread at its next
// call (failed()), and its message is the same as on the loop thread.
class StreamSink {
 public:
  StreamSink(crypto::Digest start, WorkerPool* pool, std::string path)
      : state_(std::make_shared<SinkState>(std::move(start))), path_(std::move(path)) {
    if (pool != nullptr) sequence_.emplace(*pool);
  }
  // A job dropped by a halted run still writes the bytes it has counted, so the progress
  // counter and the partial file agree.
  ~StreamSink() { hand_over_block(); }
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  // The partial file, created or emptied.
  void create(std::filesystem::path partial) {
    run([partial = std::move(partial), path = path_](SinkState& state) {
      auto opened = os::open_file(partial, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (!opened) return fail_step(state, io_error_message("Ошибка записи " + path, opened.error()));
      state.file = std::move(*opened);
      state.reached = 0;
    });
  }
  // A partial file that the loop thread has opened itself (to append to it).
  void adopt(os::UniqueFd file, uint64_t size) {
    run([file = std::make_shared<os::UniqueFd>(std::move(file)), size](SinkState& state) {
      state.file = std::move(*file);
      state.reached = size;
    });
  }

  void write(std::span<const char> piece, uint64_t left_in_file) {
    if (!sequence_) return write_block(*state_, piece, path_);
    while (!piece.empty()) {
      if (!block_) {
        capacity_ = static_cast<std::size_t>(std::min<uint64_t>(BLOCK, left_in_file));
        capacity_ = std::max(capacity_, piece.size());
        block_ = stock_->take(capacity_);
        filled_ = 0;
      }
      const std::size_t take = std::min(piece.size(), capacity_ - filled_);
      std::memcpy(block_.get() + filled_, piece.data(), take);
      filled_ += take;
      left_in_file -= take;
      piece = piece.subspan(take);
      if (filled_ == capacity_) hand_over_block();
    }
  }

  bool failed() const { return state_->failed.load(std::memory_order_acquire); }

  // Waits for every step handed out so far; the first failure's message, if any.
  std::optional<std::string> settle() {
    hand_over_block();
    if (sequence_) sequence_->wait_below(1);
    return state_->failure;
  }

  // Closes the partial file once the steps before have run, and waits for that.
  void close() {
    run([](SinkState& state) { (void)state.file.close(); });
    settle();
  }

  // Where the written bytes reach (NOT_OPENED before the file is open); only once settled.
  uint64_t reached() const { return state_->reached; }
  // The digest so far; only once settled.
  std::optional<std::string> hex() const { return state_->digest.hex(); }
  // The open file; only once settled.
  os::UniqueFd& file() { return state_->file; }

  // Runs `next` with the state after the last step: at once without a pool, else on the pool.
  void then(std::move_only_function<void(SinkState&)> next) {
    hand_over_block();
    if (!sequence_) return next(*state_);
    sequence_->post([state = state_, next = std::move(next)]() mutable { next(*state); });
  }

 private:
  static constexpr std::size_t BLOCK = 256u << 10;
  // Blocks queued at most per file before the loop waits for the disk to catch up.
  static constexpr std::size_t MOST_QUEUED = 8;

  static void fail_step(SinkState& state, std::string message) {
    state.failure = std::move(message);
    state.failed.store(true, std::memory_order_release);
  }

  static void write_block(SinkState& state, std::span<const char> bytes, const std::string& path) {
    if (state.failure) return;
    if (auto written = os::write_all(state.file.get(), std::string_view(bytes.data(), bytes.size()));
        !written) {
      return fail_step(state, io_error_message("Ошибка записи " + path, written.error()));
    }
    state.reached += bytes.size();
    state.digest.update(bytes);
    if (auto started = state.write_back.wrote(state.file.get(), state.reached); !started) {
      return fail_step(state, io_error_message("Ошибка записи " + path, started.error()));
    }
  }

  void run(std::move_only_function<void(SinkState&)> step) {
    hand_over_block();
    if (!sequence_) return step(*state_);
    sequence_->post([state = state_, step = std::move(step)]() mutable { step(*state); });
  }

  void hand_over_block() {
    if (!block_ || filled_ == 0) return;
    sequence_->wait_below(MOST_QUEUED);
    sequence_->post([state = state_, stock = stock_, block = std::move(block_), size = filled_,
                     capacity = capacity_, path = path_]() mutable {
      write_block(*state, std::span<const char>(block.get(), size), path);
      stock->give(std::move(block), capacity);
    });
    filled_ = 0;
  }

  std::shared_ptr<SinkState> state_;
  std::string path_;
  std::optional<TaskSequence> sequence_;
  std::shared_ptr<BlockStock> stock_ = std::make_shared<BlockStock>();
  std::unique_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;
};

class BuildFileJob final : public net::TransferJob {
 public:
  BuildFileJob(GameContext game, PackFile file, FileJobAid aid)
      : game_(std::move(game)), file_(std::move(file)), aid_(std::move(aid)) {}

  Start begin_attempt(unsigned attempt) override {
    if (attempt == 1) {
      if (auto ended = check_and_prepare()) return std::move(*ended);
    }
    const auto resumed = resume_offset();
    if (!resumed) return net::Verdict::abort(resumed.error());
    offset_ = resumed->first;
    attempt_offset_ = offset_;
    progress(offset_);
    // A partial file that is already whole needs no request, only its check.
    if (resumed->second && offset_ == file_.size) return verify_whole_partial();
    net::Request request{address_, std::nullopt, {}};
    if (offset_ > 0) request.range = "bytes=" + std::to_string(offset_) + "-";
    return request;
  }

  std::optional<net::Verdict> on_head(const net::ResponseHead& head) override {
    if (head.status == 416) {
      if (::unlink(partial_.c_str()) != 0) return net::Verdict::abort(write_error(errno));
      forget_partial();
      return net::Verdict::retry("сервер не принял докачку");
    }
    if (auto wording = retried_status_wording(head.status)) return net::Verdict::retry(*wording);
    if (head.status < 200 || head.status > 299) {
      return net::Verdict::abort("Файл " + file_.path + " недоступен (HTTP " +
                                 std::to_string(head.status) + ").");
    }
    if (head.status == 206 && offset_ > 0 && continues_at(head.content_range, offset_)) {
      if (auto failed = open_to_append()) return failed;
    } else {
      offset_ = 0;
      sink_.emplace(crypto::Digest(algorithm_), aid_.finisher, file_.path);
      sink_->create(partial_);
      digest_covers_ = 0;
      if (sink_->failed()) return abort_on_sink_failure();
    }
    progress(offset_);
    return std::nullopt;
  }

  std::optional<net::Verdict> on_body(std::span<const char> piece) override {
    if (piece.size() > file_.size - offset_) {
      // Nothing beyond the manifest's size is ever written.
      sink_->close();
      if (::unlink(partial_.c_str()) != 0) return net::Verdict::abort(write_error(errno));
      forget_partial();
      return net::Verdict::retry("размер не совпал с манифестом");
    }
    if (sink_->failed()) return abort_on_sink_failure();
    sink_->write(piece, file_.size - offset_);
    if (sink_->failed()) return abort_on_sink_failure();
    offset_ += piece.size();
    digest_covers_ = offset_;
    progress(offset_);
    return std::nullopt;
  }

  net::Verdict on_body_end() override {
    if (aid_.finisher != nullptr && offset_ == file_.size) return hand_over_finishing();
    if (sink_->settle()) return abort_on_sink_failure();
    if (auto failed = flush_and_close(sink_->file(), file_.path)) {
      return net::Verdict::abort(*failed);
    }
    if (offset_ != file_.size) {
      return net::Verdict::retry("сервер закрыл соединение раньше конца файла");
    }
    return finish(sink_->hex());
  }

  net::Verdict on_fault(net::NetworkFault fault) override {
    // What was written stays; the next attempt reads the partial file's size.
    if (sink_) sink_->close();
    if (fault == net::NetworkFault::malformed_address) {
      return net::Verdict::abort(std::string(MALFORMED_BUILD_URL));
    }
    return net::Verdict::retry(describe_download_error(fault));
  }

  // Only a handed-over finishing step answers later; its retry is the digest mismatch, whose
  // partial file it has deleted.
  net::Verdict on_later(net::Verdict delivered) override {
    if (delivered.kind() == net::Verdict::Kind::retry) forget_partial();
    if (delivered.kind() == net::Verdict::Kind::abort && sink_ && sink_->failed()) {
      return abort_on_sink_failure();
    }
    return delivered;
  }

  std::string on_exhausted(const std::string& last_wording) override {
    return "Не удалось загрузить " + file_.path + " после " + std::to_string(DOWNLOAD_ATTEMPTS) +
           " попыток: " + last_wording +
           ". Проверь интернет и повтори установку — уже скачанное сохранится.";
  }

 private:
  // The up-to-date test and, when the file has to come, the paths and the folder for it. A
  // verdict ends the job before any request.
  std::optional<Start> check_and_prepare() {
    const auto up_to_date = aid_.up_to_date.valid()
                                ? aid_.up_to_date.get()
                                : check_build_file(game_.instance_folder, file_);
    if (!up_to_date) return net::Verdict::abort(up_to_date.error());
    if (*up_to_date) {
      uint64_t nothing_reported = 0;
      game_.status->advance_progress(nothing_reported, file_.size);
      return net::Verdict::done();
    }

    auto address = build_request_address(file_.url);
    if (!address) return net::Verdict::abort(address.error());
    address_ = std::move(*address);
    auto target = safe_build_path(game_.instance_folder, file_.path);
    if (!target) return net::Verdict::abort(target.error());
    target_ = std::move(*target);
    auto partial = safe_build_path(game_.instance_folder, file_.path + ".part");
    if (!partial) return net::Verdict::abort(partial.error());
    partial_ = std::move(*partial);
    const auto algorithm = crypto::digest_algorithm_named(file_.algorithm);
    if (!algorithm) return net::Verdict::abort(std::string(UNKNOWN_ALGORITHM));
    algorithm_ = *algorithm;
    const auto folder = target_.parent_path();
    if (folder.empty()) return net::Verdict::abort("Ошибка пути сборки.");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return net::Verdict::abort(io_error_message(BUILD_FILES_ERROR, error));
    reported_ = 0;
    return std::nullopt;
  }

  // Where this attempt builds on the partial file, and whether one exists. One longer than the
  // file can only be wrong, so it goes.
  Result<std::pair<uint64_t, bool>> resume_offset() {
    std::error_code error;
    const auto size = std::filesystem::file_size(partial_, error);
    if (error) return std::pair<uint64_t, bool>{0, false};
    if (size > file_.size) {
      if (::unlink(partial_.c_str()) != 0) return fail(write_error(errno));
      sink_.reset();
      return std::pair<uint64_t, bool>{0, false};
    }
    return std::pair<uint64_t, bool>{size, true};
  }

  // Continues the partial file, which must still exist. The digest covers its bytes before the
  // body streams on: from the last attempt when that one wrote them, else read once now (a
  // read failure is the one the digest of the whole file would have met at the end).
  std::optional<net::Verdict> open_to_append() {
    auto opened = os::open_file(partial_, O_WRONLY | O_APPEND);
    if (!opened) return net::Verdict::abort(write_error(opened.error()));
    if (sink_ && digest_covers_ == offset_) {
      sink_->adopt(std::move(*opened), offset_);
      return std::nullopt;
    }
    sink_.reset();
    const auto reading = os::open_file(partial_, O_RDONLY);
    if (!reading) return net::Verdict::abort(io_error_message(BUILD_FILES_ERROR, reading.error()));
    crypto::Digest prefix(algorithm_);
    if (const int error = digest_whole_file(reading->get(), prefix)) {
      return net::Verdict::abort(io_error_message(BUILD_FILES_ERROR, error));
    }
    sink_.emplace(std::move(prefix), aid_.finisher, file_.path);
    sink_->adopt(std::move(*opened), offset_);
    digest_covers_ = offset_;
    return std::nullopt;
  }

  // A whole file needs its digest compared, then its flush, close and move (or its deletion):
  // with a pool they run there, after the last digest block, while the loop streams the other
  // files (with a batch, the task closes the file and hands the flush and the move to the
  // batch). The task owns the open file and copies of the names, so it may outlive this job;
  // the same failures end the job with the same messages as when they run on the loop.
  net::Verdict hand_over_finishing() {
    auto later = std::make_shared<net::LaterVerdict>();
    sink_->then([later, batch = aid_.batch, partial = partial_, target = target_,
                 path = file_.path, hash = file_.hash](SinkState& state) mutable {
      if (state.failure) return later->deliver(net::Verdict::abort(*state.failure));
      const auto digest = state.digest.hex();
      if (batch == nullptr) {
        return later->deliver(finish_whole_file(state.file, digest, hash, partial, target, path));
      }
      if (auto refused = refuse_unverified(state.file, partial, digest, hash)) {
        return later->deliver(std::move(*refused));
      }
      // The disk starts on the rest of this file's data now, so the batch's flush finds it
      // written; the file waits for that flush closed.
      auto started = state.write_back.finish(state.file.get(), state.reached);
      auto closed = state.file.close();
      if (!started || !closed) {
        return later->deliver(net::Verdict::abort(io_error_message(
            "Ошибка записи " + path, !started ? started.error() : closed.error())));
      }
      batch->add(VerifiedFile{partial, target, path, later});
    });
    return net::Verdict::later(std::move(later));
  }

  net::Verdict verify_whole_partial() {
    const auto digest = file_digest(partial_, file_.algorithm);
    if (!digest) return net::Verdict::abort(digest.error());
    return finish(std::optional<std::string>(*digest));
  }

  net::Verdict finish(const std::optional<std::string>& digest) {
    auto verdict = verify_and_move(digest, file_.hash, partial_, target_, file_.path);
    if (verdict.kind() == net::Verdict::Kind::retry) forget_partial();
    return verdict;
  }

  // A step of the partial file failed, perhaps on the pool after more pieces had arrived: the
  // counter goes back to what the file really holds, as when the step fails at once (before
  // the opening: what the attempt began with).
  net::Verdict abort_on_sink_failure() {
    auto message = sink_->settle();
    const uint64_t reached = sink_->reached();
    progress(reached == SinkState::NOT_OPENED ? attempt_offset_ : reached);
    return net::Verdict::abort(std::move(*message));
  }

  // The partial file is gone: its bytes no longer count, and its digest is void.
  void forget_partial() {
    sink_.reset();
    progress(0);
  }

  void progress(uint64_t bytes) { game_.status->advance_progress(reported_, bytes); }

  std::string write_error(const std::error_code& error) const {
    return io_error_message("Ошибка записи " + file_.path, error);
  }
  std::string write_error(int error) const {
    return io_error_message("Ошибка записи " + file_.path, error);
  }

  GameContext game_;
  PackFile file_;
  FileJobAid aid_;
  std::filesystem::path target_;
  std::filesystem::path partial_;
  std::string address_;  // the serialized address to request
  crypto::DigestAlgorithm algorithm_ = crypto::DigestAlgorithm::sha256;
  uint64_t offset_ = 0;    // bytes the partial file holds for this attempt
  uint64_t attempt_offset_ = 0;  // what the attempt began with
  uint64_t reported_ = 0;  // what this job has added to the progress counter
  // The digest of the partial file's first digest_covers_ bytes, kept across attempts so that a
  // resumed file is not read again.
  std::optional<StreamSink> sink_;
  uint64_t digest_covers_ = 0;
};

}  // namespace

Result<std::string> file_digest(const std::filesystem::path& file, std::string_view algorithm) {
  const auto opened = os::open_file(file, O_RDONLY);
  if (!opened) return fail(io_error_message(BUILD_FILES_ERROR, opened.error()));
  return digest_of_open_file(opened->get(), algorithm);
}

namespace {

// The up-to-date rule once the entry at the file's place has been examined (`info`);
// `open_to_read` opens it for its digest: a descriptor, or the message to end with.
template <typename Open>
Result<bool> judge_examined(const PackFile& file, const struct stat& info, Open open_to_read) {
  if (!S_ISREG(info.st_mode)) return false;
  if (file.preserve) return true;
  if (static_cast<uint64_t>(info.st_size) != file.size) return false;
  if (file.path.starts_with(SIZE_CHECKED_PREFIX)) return true;
  const Result<os::UniqueFd> opened = open_to_read();
  if (!opened) return fail(opened.error());
  const auto digest = digest_of_open_file(opened->get(), file.algorithm);
  if (!digest) return fail(digest.error());
  return digests_match(*digest, file.hash);
}

}  // namespace

Result<bool> check_build_file(const std::filesystem::path& instance_folder, const PackFile& file) {
  const auto target = safe_build_path(instance_folder, file.path);
  if (!target) return fail(target.error());
  struct stat info {};
  if (::stat(target->c_str(), &info) != 0) return false;
  return judge_examined(file, info, [&]() -> Result<os::UniqueFd> {
    auto opened = os::open_file(*target, O_RDONLY);
    if (!opened) return fail(io_error_message(BUILD_FILES_ERROR, opened.error()));
    return std::move(*opened);
  });
}

BuildFileChecker::BuildFileChecker(const std::filesystem::path& instance_folder)
    : instance_folder_(instance_folder),
      // The folder itself may lie behind links (a home folder often does): opened as it is.
      folder_(::open(instance_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

Result<bool> BuildFileChecker::check(const PackFile& file) const {
  if (!folder_.is_open() || !is_plain_build_path(file.path)) {
    return check_build_file(instance_folder_, file);
  }
  constexpr std::uint64_t NO_LINKS = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  // O_PATH: the entry is examined, not opened, so a FIFO or device there is never opened.
  const os::UniqueFd found(os::call_openat2(folder_.get(), file.path.c_str(), O_PATH, 0, NO_LINKS));
  if (!found.is_open()) {
    if (errno == ELOOP) return fail(std::string(LINK_IN_BUILD_PATH));
    if (errno == ENOENT || errno == ENOTDIR) return false;
    // The call is refused here (an older kernel, a sandbox), or the walk judges another failure.
    return check_build_file(instance_folder_, file);
  }
  struct stat info {};
  if (::fstat(found.get(), &info) != 0) return false;
  return judge_examined(file, info, [&]() -> Result<os::UniqueFd> {
    os::UniqueFd opened(
        os::call_openat2(folder_.get(), file.path.c_str(), O_RDONLY | O_NONBLOCK, 0, NO_LINKS));
    if (opened.is_open()) return opened;
    if (errno == ELOOP) return fail(std::string(LINK_IN_BUILD_PATH));
    return fail(io_error_message(BUILD_FILES_ERROR, errno));
  });
}

bool digests_match(std::string_view computed, std::string_view expected) {
  return equals_ignoring_case(computed, expected);
}

std::string describe_download_error(net::NetworkFault fault) {
  switch (fault) {
    case net::NetworkFault::timed_out: return "сервер перестал отвечать";
    case net::NetworkFault::not_connected: return "нет соединения с сервером";
    case net::NetworkFault::broken: return "соединение оборвалось";
    case net::NetworkFault::malformed_address: return "адрес файла не принят";
  }
  return "соединение оборвалось";
}

std::optional<std::string> retried_status_wording(long status) {
  if (status == 429 || (status >= 500 && status <= 599)) {
    return "сервер ответил HTTP " + std::to_string(status);
  }
  return std::nullopt;
}

std::unique_ptr<net::TransferJob> build_file_job(GameContext game, PackFile file,
                                                 FileJobAid aid) {
  return std::make_unique<BuildFileJob>(std::move(game), std::move(file), std::move(aid));
}

Status download_build_file(const GameContext& game, const PackFile& file) {
  auto job = build_file_job(game, file);
  return net::TransferEngine(game.download_client).run_one(*job);
}

}  // namespace velmoran::game
