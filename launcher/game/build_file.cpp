#include "game/build_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/io_error.h"
#include "crypto/digest.h"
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

// The digest of a partial file's bytes as they stream in. Without a pool it is fed on the loop
// thread. With one, the bytes are gathered into blocks that a task sequence feeds in order, so
// the loop thread only copies them; the digest state then belongs to the sequence's tasks, which
// may outlive this object.
// The last step of a whole download handed to a pool (the job then drops its progress on a
// retry). The same verdicts and messages as on the loop thread.
net::Verdict finish_whole_file(os::UniqueFd& file, const std::optional<std::string>& digest,
                               const std::string& hash, const std::filesystem::path& partial,
                               const std::filesystem::path& target, const std::string& path) {
  if (auto failed = flush_and_close(file, path)) return net::Verdict::abort(*failed);
  return verify_and_move(digest, hash, partial, target, path);
}

class StreamDigest {
 public:
  StreamDigest(crypto::Digest start, WorkerPool* pool)
      : state_(std::make_shared<crypto::Digest>(std::move(start))) {
    if (pool != nullptr) sequence_.emplace(*pool);
  }

  void update(std::span<const char> piece) {
    if (!sequence_) return state_->update(piece);
    block_.append(piece.data(), piece.size());
    if (block_.size() >= BLOCK) hand_over_block();
  }

  // Runs `next` with the digest of every byte fed so far: at once without a pool, else on the
  // pool after the last block.
  void then(std::move_only_function<void(std::optional<std::string>)> next) {
    if (!sequence_) return next(state_->hex());
    hand_over_block();
    sequence_->post([state = state_, next = std::move(next)]() mutable { next(state->hex()); });
  }

  // Without a pool only (with one, the digest is taken in `then`).
  std::optional<std::string> hex() {
    if (sequence_) std::abort();  // a broken invariant of the job
    return state_->hex();
  }

 private:
  static constexpr std::size_t BLOCK = 256u << 10;
  // Blocks queued at most per file before the loop waits for the digest to catch up.
  static constexpr std::size_t MOST_QUEUED = 8;

  void hand_over_block() {
    if (block_.empty()) return;
    sequence_->wait_below(MOST_QUEUED);
    sequence_->post([state = state_, block = std::exchange(block_, {})] {
      state->update(std::string_view(block));
    });
  }

  std::shared_ptr<crypto::Digest> state_;
  std::optional<TaskSequence> sequence_;
  std::string block_;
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
    progress(offset_);
    // A partial file that is already whole needs no request, only its check.
    if (resumed->second && offset_ == file_.size) return verify_whole_partial();
    net::Request request{file_.url, std::nullopt, {}};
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
      auto opened = os::open_file(partial_, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (!opened) return net::Verdict::abort(write_error(opened.error()));
      out_ = std::move(*opened);
      digest_.emplace(crypto::Digest(algorithm_), aid_.finisher);
      digest_covers_ = 0;
    }
    progress(offset_);
    return std::nullopt;
  }

  std::optional<net::Verdict> on_body(std::span<const char> piece) override {
    if (piece.size() > file_.size - offset_) {
      // Nothing beyond the manifest's size is ever written.
      (void)out_.close();
      if (::unlink(partial_.c_str()) != 0) return net::Verdict::abort(write_error(errno));
      forget_partial();
      return net::Verdict::retry("размер не совпал с манифестом");
    }
    if (auto written = os::write_all(out_.get(), std::string_view(piece.data(), piece.size()));
        !written) {
      return net::Verdict::abort(write_error(written.error()));
    }
    digest_->update(piece);
    offset_ += piece.size();
    digest_covers_ = offset_;
    progress(offset_);
    return std::nullopt;
  }

  net::Verdict on_body_end() override {
    if (aid_.finisher != nullptr && offset_ == file_.size) return hand_over_finishing();
    if (auto failed = flush_and_close(out_, file_.path)) return net::Verdict::abort(*failed);
    if (offset_ != file_.size) {
      return net::Verdict::retry("сервер закрыл соединение раньше конца файла");
    }
    return finish(digest_->hex());
  }

  net::Verdict on_fault(net::NetworkFault fault) override {
    (void)out_.close();
    return net::Verdict::retry(describe_download_error(fault));
  }

  // Only a handed-over finishing step answers later; its retry is the digest mismatch, whose
  // partial file it has deleted.
  net::Verdict on_later(net::Verdict delivered) override {
    if (delivered.kind() == net::Verdict::Kind::retry) forget_partial();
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
      digest_.reset();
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
    out_ = std::move(*opened);
    if (digest_ && digest_covers_ == offset_) return std::nullopt;
    digest_.reset();
    const auto reading = os::open_file(partial_, O_RDONLY);
    if (!reading) return net::Verdict::abort(io_error_message(BUILD_FILES_ERROR, reading.error()));
    crypto::Digest prefix(algorithm_);
    if (const int error = digest_whole_file(reading->get(), prefix)) {
      return net::Verdict::abort(io_error_message(BUILD_FILES_ERROR, error));
    }
    digest_.emplace(std::move(prefix), aid_.finisher);
    digest_covers_ = offset_;
    return std::nullopt;
  }

  // A whole file needs its digest compared, then its flush, close and move (or its deletion):
  // with a pool they run there, after the last digest block, while the loop streams the other
  // files. The task owns the open file and copies of the names, so it may outlive this job; the
  // same failures end the job with the same messages as when they run on the loop.
  net::Verdict hand_over_finishing() {
    auto later = std::make_shared<net::LaterVerdict>();
    digest_->then([later, file = std::move(out_), partial = partial_, target = target_,
                   path = file_.path,
                   hash = file_.hash](std::optional<std::string> digest) mutable {
      later->deliver(finish_whole_file(file, digest, hash, partial, target, path));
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

  // The partial file is gone: its bytes no longer count, and its digest is void.
  void forget_partial() {
    digest_.reset();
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
  crypto::DigestAlgorithm algorithm_ = crypto::DigestAlgorithm::sha256;
  uint64_t offset_ = 0;    // bytes the partial file holds for this attempt
  uint64_t reported_ = 0;  // what this job has added to the progress counter
  // The digest of the partial file's first digest_covers_ bytes, kept across attempts so that a
  // resumed file is not read again.
  std::optional<StreamDigest> digest_;
  uint64_t digest_covers_ = 0;
  os::UniqueFd out_;
};

}  // namespace

Result<std::string> file_digest(const std::filesystem::path& file, std::string_view algorithm) {
  const auto opened = os::open_file(file, O_RDONLY);
  if (!opened) return fail(io_error_message(BUILD_FILES_ERROR, opened.error()));
  const auto known = crypto::digest_algorithm_named(algorithm);
  if (!known) return fail(std::string(UNKNOWN_ALGORITHM));
  crypto::Digest digest(*known);
  if (const int error = digest_whole_file(opened->get(), digest)) {
    return fail(io_error_message(BUILD_FILES_ERROR, error));
  }
  auto hex = digest.hex();
  if (!hex) return fail(std::string(DIGEST_FAILED));
  return std::move(*hex);
}

Result<bool> check_build_file(const std::filesystem::path& instance_folder, const PackFile& file) {
  const auto target = safe_build_path(instance_folder, file.path);
  if (!target) return fail(target.error());
  struct stat info {};
  if (::stat(target->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (file.preserve) return true;
  if (static_cast<uint64_t>(info.st_size) != file.size) return false;
  if (file.path.starts_with(SIZE_CHECKED_PREFIX)) return true;
  auto digest = file_digest(*target, file.algorithm);
  if (!digest) return fail(digest.error());
  return digests_match(*digest, file.hash);
}

bool digests_match(std::string_view computed, std::string_view expected) {
  return equals_ignoring_case(computed, expected);
}

std::string describe_download_error(net::NetworkFault fault) {
  switch (fault) {
    case net::NetworkFault::timed_out: return "сервер перестал отвечать";
    case net::NetworkFault::not_connected: return "нет соединения с сервером";
    case net::NetworkFault::broken: return "соединение оборвалось";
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
