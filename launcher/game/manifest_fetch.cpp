/*
 * Builds one in-memory download of a build document and hands it to fetch_to_memory on the game's
 * download client. The request address comes from build_request_address. judge_status and
 * judge_fault decide for each answer or network fault whether to take it, retry it or stop. The
 * messages for an oversized body and for used-up attempts are set here.
 */
#include "game/manifest_fetch.h"

#include "game/build_file.h"
#include "game/build_url.h"
#include "net/memory_fetch.h"

namespace velmoran::game {
namespace {

// The manifest's text serves for the signature too: the player needs no second wording.
constexpr std::string_view TOO_LARGE = "Слишком большой манифест сборки.";

// A 2xx status gives no verdict, so the body is taken. A status that retried_status_wording words
// is retried. Any other, such as 404, stops at once with "HTTP 404" in the message.
std::optional<net::Verdict> judge_status(long status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (auto wording = retried_status_wording(status)) return net::Verdict::retry(*wording);
  return net::Verdict::abort("Файлы сборки недоступны (HTTP " + std::to_string(status) + ").");
}

}  // namespace

Result<std::string> fetch_build_bytes(const GameContext& game, std::string_view url,
                                      std::size_t max_bytes,
                                      std::chrono::milliseconds request_limit) {
  auto address = build_request_address(url);
  if (!address) return fail(address.error());
  // The text after the last '/', e.g. "manifest.json". With no '/', npos + 1 wraps to 0, so the
  // whole url is used.
  const std::string name(url.substr(url.rfind('/') + 1));

  net::MemoryFetch fetch;
  fetch.url = std::move(*address);
  fetch.max_bytes = max_bytes;
  fetch.request_limit = request_limit;
  fetch.judge_status = judge_status;
  // A malformed address fails the same way on every attempt, so it stops at once. Every other
  // fault is retried.
  fetch.judge_fault = [](net::NetworkFault fault) {
    if (fault == net::NetworkFault::malformed_address) {
      return net::Verdict::abort(std::string(MALFORMED_BUILD_URL));
    }
    return net::Verdict::retry(describe_download_error(fault));
  };
  fetch.too_large_message = std::string(TOO_LARGE);
  // Captures name by reference, which holds because fetch_to_memory finishes before this function
  // returns.
  fetch.exhausted_message = [&name](const std::string& last_wording) {
    return "Не удалось загрузить " + name + " после " + std::to_string(DOWNLOAD_ATTEMPTS) +
           " попыток: " + last_wording + ". Проверь интернет и повтори.";
  };
  return net::fetch_to_memory(game.download_client, fetch);
}

}  // namespace velmoran::game
