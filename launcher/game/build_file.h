// One file of the game build made present and correct in the instance folder: the test whether
// the file on disk is already up to date, and otherwise its download into a partial file beside
// it (resumed where the server allows), its size and digest check and the move into place.
// Also the two helpers the manifest fetch shares: how a network failure is worded, and which
// HTTP statuses are worth another attempt.
//
// A job runs on the thread of the TransferEngine that drives it, together with the other jobs
// of the run; its file work runs inside the engine's callbacks unless the caller lends it a
// WorkerPool (FileJobAid): then its up-to-date test may have been worked out ahead on the pool,
// and it hands the flush and the move of a finished file to the pool, in a task that owns what
// it touches. The only shared state a job touches is the GameStatus, through its own lock.
// check_build_file and file_digest may be called on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/worker_pool.h"
#include "game/flush_batch.h"
#include "game/manifest.h"
#include "game/game_context.h"
#include "net/transfer.h"
#include "os/file_io.h"

namespace velmoran::game {

// Attempts per downloaded file or document; the pauses before attempts 2 to 5 are the download
// client's retry_pauses.
inline constexpr unsigned DOWNLOAD_ATTEMPTS = 5;
static_assert(std::tuple_size_v<decltype(net::DownloadSettings{}.retry_pauses)> + 1 ==
              DOWNLOAD_ATTEMPTS);

// Files below this prefix are checked by their size alone (there are tens of thousands, and
// their names are already their digests).
inline constexpr std::string_view SIZE_CHECKED_PREFIX = "assets/objects/";

inline constexpr std::size_t DIGEST_READ_BLOCK = 65'536;

// The lower-case hexadecimal digest of a file with the algorithm "sha1", "sha256" or "sha512".
// The file is opened before the name is looked at, so a missing file reports its I/O error
// whatever the name.
Result<std::string> file_digest(const std::filesystem::path& file, std::string_view algorithm);

// Two digests in hexadecimal agree: same length, same digits, letters in either case.
bool digests_match(std::string_view computed, std::string_view expected);

// The player's words for a network failure: "сервер перестал отвечать",
// "нет соединения с сервером" or "соединение оборвалось".
std::string describe_download_error(net::NetworkFault fault);

// For 429 and 500 to 599, which are tried again: "сервер ответил HTTP <status>".
std::optional<std::string> retried_status_wording(long status);

// The up-to-date test of one file: true when its target in `instance_folder` is a regular file
// that is kept as it is (preserve), has the right size (files below SIZE_CHECKED_PREFIX) or the
// right size and digest. A refused path or an unreadable target is the job's final message.
Result<bool> check_build_file(const std::filesystem::path& instance_folder, const PackFile& file);

// check_build_file for many files of one instance folder, from any number of threads at once.
// The folder is opened once and each file is reached below it in one system call that refuses
// every link on the way, where a path walk would examine each of its folders; a file that is
// digested is read through such an opening too, so nothing put in its place after the test is
// followed. Where the system refuses that call, or the folder cannot be opened, each file is
// tested as check_build_file does.
class BuildFileChecker {
 public:
  explicit BuildFileChecker(const std::filesystem::path& instance_folder);

  Result<bool> check(const PackFile& file) const;

 private:
  std::filesystem::path instance_folder_;
  os::UniqueFd folder_;  // not open when the folder could not be opened
};

// What a run of many jobs lends each of them so that their file work leaves the loop thread.
struct FileJobAid {
  // The answer of check_build_file for this file, being worked out ahead; when it is not
  // valid, the job runs the test itself when it starts.
  std::future<Result<bool>> up_to_date;
  // Where a finished file is flushed and moved into place; null: on the engine's thread. It
  // must outlive the engine run (the engine waits for the finishing steps it handed out).
  WorkerPool* finisher = nullptr;
  // Where a verified file waits for its flush and move, with the others of its batch; null:
  // each file is flushed on its own before its move. Only used together with a finisher, and
  // it must outlive the engine run too.
  FlushBatch* batch = nullptr;
};

// The job of one selected file, for a TransferEngine run. It works on its own copies of the
// context and the file; `file` has passed the manifest validation.
std::unique_ptr<net::TransferJob> build_file_job(GameContext game, PackFile file,
                                                 FileJobAid aid = {});

// One file on its own: runs its job to the end on the calling thread.
Status download_build_file(const GameContext& game, const PackFile& file);

}  // namespace velmoran::game
