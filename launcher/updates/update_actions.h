// The two self-update actions of the page: checkUpdates finds, downloads and keeps a newer
// release; installUpdate puts the kept one in place and restarts into it. Every failure is one
// of the fixed messages below; what went wrong underneath is never shown.
// Threads: any worker thread of the command bridge. Each action holds the pending-update lock
// from its start to its answer (across the request, the download and the install) and takes
// no other lock.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "updates/pending_update.h"
#include "updates/self_install.h"
#include "updates/updater.h"

namespace velmoran::updates {

inline constexpr std::string_view SETUP_FAILED = "Не удалось настроить обновление лаунчера.";
inline constexpr std::string_view CHECK_FAILED =
    "Не удалось проверить обновления. Попробуйте позже.";
inline constexpr std::string_view NOT_HTTPS = "Ссылка на обновление должна использовать HTTPS.";
inline constexpr std::string_view DOWNLOAD_FAILED =
    "Не удалось загрузить или проверить обновление. Попробуйте позже.";
inline constexpr std::string_view NOTHING_PENDING = "Сначала проверьте обновления.";
inline constexpr std::string_view INSTALL_FAILED =
    "Не удалось установить обновление. Закройте другие копии лаунчера и повторите.";

// What the running launcher lends an install.
struct SelfRestart {
  InstallTarget target;
  InstanceHandOver hand_over;
  // Ends the process with status 0 once the new copy (its process id given) runs. Returns only
  // where a test stands in.
  std::function<void(pid_t)> end_process;
};

// {"supported": true, "version": the pending release's version, or null when nothing is newer}.
// A kept update is answered without asking the network again.
Result<nlohmann::json> check_updates_action(PendingUpdateSlot& slot,
                                            const UpdaterSettings& settings);

// Installs the kept update and ends the process; answers only a failure (or null where
// end_process returned). A failed install keeps the update for the next try.
Result<nlohmann::json> install_update_action(PendingUpdateSlot& slot, const SelfRestart& restart);

}  // namespace velmoran::updates
