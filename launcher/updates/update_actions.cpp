#include "updates/update_actions.h"

#include <utility>

namespace velmoran::updates {
namespace {

nlohmann::json check_answer(const std::optional<std::string>& version) {
  nlohmann::json answer = nlohmann::json::object();
  answer["supported"] = true;
  answer["version"] = version ? nlohmann::json(*version) : nlohmann::json(nullptr);
  return answer;
}

}  // namespace

Result<nlohmann::json> check_updates_action(PendingUpdateSlot& slot,
                                            const UpdaterSettings& settings) {
  auto held = slot.hold();
  auto& pending = held.pending();
  if (pending) return check_answer(pending->release.version);

  const auto updater = Updater::create(settings);
  if (!updater) return fail(std::string(SETUP_FAILED));
  auto found = updater->check();
  if (!found) return fail(std::string(CHECK_FAILED));
  if (!*found) return check_answer(std::nullopt);

  auto package = updater->download(**found);
  if (!package) {
    return fail(std::string(package.error().problem == DownloadProblem::not_https
                                ? NOT_HTTPS
                                : DOWNLOAD_FAILED));
  }
  pending = PendingUpdate{std::move(**found), std::move(*package)};
  return check_answer(pending->release.version);
}

Result<nlohmann::json> install_update_action(PendingUpdateSlot& slot, const SelfRestart& restart) {
  auto held = slot.hold();
  auto& pending = held.pending();
  if (!pending) return fail(std::string(NOTHING_PENDING));
  // Taken out while the install runs and put back if it fails, so a retry installs the same
  // package without downloading it again. The install runs on this worker thread: the lock is
  // held across it either way, and the thread is one of the bridge's, not the window's.
  auto update = std::exchange(pending, std::nullopt);
  const auto installed =
      install_package(restart.target, restart.hand_over, update->package, update->release.version);
  if (!installed) {
    pending = std::move(update);
    return fail(std::string(INSTALL_FAILED));
  }
  restart.end_process(*installed);
  return nlohmann::json(nullptr);
}

}  // namespace velmoran::updates
