// One file of the game build made present and correct in the instance folder: the test whether
// the file on disk is already up to date, and otherwise its download into a partial file beside
// it (resumed where the server allows), its size and digest check and the move into place.
// Also the two helpers the manifest fetch shares: how a network failure is worded, and which
// HTTP statuses are worth another attempt.
//
// A job runs on the thread of the TransferEngine that drives it, together with the other jobs
// of the run; its file work runs inside the engine's callbacks. The only shared state it
// touches is the GameStatus, through its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "game/manifest.h"
#include "main/game_context.h"
#include "net/transfer.h"

namespace velmoran {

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

// The job of one selected file, for a TransferEngine run. It works on its own copies of the
// context and the file; `file` has passed the manifest validation.
std::unique_ptr<net::TransferJob> build_file_job(GameContext game, PackFile file);

// One file on its own: runs its job to the end on the calling thread.
Status download_build_file(const GameContext& game, const PackFile& file);

}  // namespace velmoran
