/*
 * Builds an Updater only once the endpoint is https, the key reads and the running version parses.
 * check() fetches and reads the manifest and compares its version with the running one. download()
 * fetches the announced package and passes it through the signature check. Both go through
 * fetch_once, whose judges record in a FetchOutcome which problem ended the transfer, and each
 * caller maps that into its own problem enum.
 */
#include "updates/updater.h"

#include <utility>

#include "net/memory_fetch.h"
#include "url/url.h"

namespace velmoran::updates {
namespace {

// What went wrong in one fetch, as the judges below saw it. A fetch that fails with none of
// them set was ended by the size cap, the one abort the fetch makes by itself.
enum class FetchProblem { none, network, stalled, status };

struct FetchOutcome {
  // No body with problem still none means the size cap ended the fetch.
  std::optional<std::string> body;
  FetchProblem problem = FetchProblem::none;
};

// One attempt, no retries: the player's page checks again later on its own.
FetchOutcome fetch_once(const std::shared_ptr<net::DownloadClient>& client, std::string url,
                        std::size_t max_bytes, std::chrono::milliseconds whole_limit) {
  FetchOutcome outcome;
  net::MemoryFetch fetch;
  fetch.url = std::move(url);
  fetch.max_bytes = max_bytes;
  fetch.request_limit = whole_limit;
  fetch.judge_status = [&](long status) -> std::optional<net::Verdict> {
    // Any status but 200 ends the transfer and marks it as a status problem.
    if (status == 200) return std::nullopt;
    outcome.problem = FetchProblem::status;
    return net::Verdict::abort("status");
  };
  fetch.judge_fault = [&](net::NetworkFault fault) {
    // A timed-out fault counts as stalled, and every other fault as network.
    outcome.problem =
        fault == net::NetworkFault::timed_out ? FetchProblem::stalled : FetchProblem::network;
    return net::Verdict::abort("network");
  };
  fetch.too_large_message = "too large";
  fetch.exhausted_message = [](const std::string& wording) { return wording; };
  if (auto body = net::fetch_to_memory(client, fetch)) outcome.body = std::move(*body);
  return outcome;
}

bool is_https(std::string_view address) {
  const auto parsed = url::parse(address);
  return parsed && parsed->scheme == "https";
}

}  // namespace

Updater::Updater(UpdaterSettings settings, crypto::MinisignPublicKey key,
                 SemanticVersion current, std::shared_ptr<net::DownloadClient> client)
    : settings_(std::move(settings)),
      key_(key),
      current_(std::move(current)),
      client_(std::move(client)) {}

std::expected<Updater, SetupProblem> Updater::create(UpdaterSettings settings) {
  using Problem = std::unexpected<SetupProblem>;
  // create succeeds only when the endpoint parses as https, which is why check() uses its parse
  // without testing it.
  if (!is_https(settings.endpoint)) return Problem(SetupProblem::bad_endpoint);
  const auto key = read_updater_key(settings.pubkey_base64);
  if (!key) return Problem(SetupProblem::bad_key);
  auto current = parse_semantic_version(settings.current_version);
  if (!current) return Problem(SetupProblem::bad_current_version);

  net::DownloadSettings download;
  download.user_agent = settings.user_agent;
  download.trusted_roots_pem = settings.trusted_roots_pem;
  download.connect_timeout = settings.connect_timeout;
  // The client's read timeout is the stall limit, and the one client serves both the manifest and
  // the package.
  download.read_timeout = settings.stall_limit;
  auto client = net::DownloadClient::create(std::move(download));
  if (!client) return Problem(SetupProblem::no_client);
  return Updater(std::move(settings), *key, std::move(*current), std::move(*client));
}

std::expected<std::optional<Release>, CheckProblem> Updater::check() const {
  using Problem = std::unexpected<CheckProblem>;
  const auto endpoint = url::parse(settings_.endpoint);
  auto fetched = fetch_once(client_, endpoint->href(), settings_.max_manifest_bytes,
                            settings_.manifest_limit);
  if (!fetched.body) {
    switch (fetched.problem) {
      // CheckProblem has no stalled case, so both network faults become network here.
      case FetchProblem::none: return Problem(CheckProblem::too_large);
      case FetchProblem::status: return Problem(CheckProblem::status);
      case FetchProblem::network:
      case FetchProblem::stalled: return Problem(CheckProblem::network);
    }
  }
  auto manifest = read_release_manifest(*fetched.body, settings_.platform);
  if (!manifest) return Problem(CheckProblem::manifest);
  // A manifest that announces nothing newer needs no package for this platform.
  if (compare_precedence(manifest->order, current_) <= 0) return std::nullopt;
  // A newer release with no entry for this platform counts as a bad manifest.
  if (!manifest->release) return Problem(CheckProblem::manifest);
  return std::move(manifest->release);
}

std::expected<std::string, DownloadFailure> Updater::download(const Release& release) const {
  using Failure = std::unexpected<DownloadFailure>;
  const auto address = url::parse(release.url);
  // The manifest's package address is not covered by create's check, so https is required here
  // before anything is requested.
  if (!address || address->scheme != "https") {
    return Failure(DownloadFailure{DownloadProblem::not_https, std::nullopt});
  }
  // The signature is read before the download, so an unreadable one costs no transfer.
  const auto signature = read_release_signature(release.signature);
  if (!signature) {
    return Failure(DownloadFailure{DownloadProblem::signature, SignatureProblem::unreadable});
  }

  // The stall limit is the client's wait for each next piece; the whole download has none.
  auto fetched = fetch_once(client_, address->href(), settings_.max_package_bytes,
                            std::chrono::milliseconds(0));
  if (!fetched.body) {
    const auto problem = [&] {
      switch (fetched.problem) {
        // Unlike check(), a download keeps stalled apart from network.
        case FetchProblem::none: return DownloadProblem::too_large;
        case FetchProblem::status: return DownloadProblem::status;
        case FetchProblem::stalled: return DownloadProblem::stalled;
        case FetchProblem::network: break;
      }
      return DownloadProblem::network;
    }();
    return Failure(DownloadFailure{problem, std::nullopt});
  }
  // The version passed is the manifest's text exactly as written, so a trusted comment
  // "version:2.1.0" holds only for the text "2.1.0".
  if (auto checked = check_release_signature(key_, *signature, *fetched.body, release.version);
      !checked) {
    return Failure(DownloadFailure{DownloadProblem::signature, checked.error()});
  }
  // The package bytes leave only here, after the signature check held.
  return std::move(*fetched.body);
}

}  // namespace velmoran::updates
