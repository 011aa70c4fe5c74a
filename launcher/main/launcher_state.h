// The one state object of the windowed launcher, built once by setup_app and handed to every
// command. Its parts carry their own locks: the launcher context sits under `context_mutex`
// (held only for short synchronous work, never across a wait), the site session under its own
// conversation lock, the game status and operation lock inside the game context. No command
// holds the context mutex and the session lock at once.
//
// Threads: built on the main thread before the first command; afterwards used by the command
// workers concurrently, each part under the lock named above.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "auth/credential_jobs.h"
#include "auth/site_session.h"
#include "auth/site_session_lock.h"
#include "credentials/remembered_credentials.h"
#include "game/sync.h"
#include "game/game_context.h"
#include "main/settings.h"
#include "updates/pending_update.h"
#include "updates/updater.h"

namespace velmoran::main {

struct LauncherState {
  LauncherState(std::filesystem::path folder, game::GameContext game_context,
                LauncherContext launcher_context, std::unique_ptr<auth::SiteSession> site_session,
                auth::SiteSettings site_settings, auth::CredentialJobs credential_worker,
                credentials::RememberedCredentials remembered_credentials,
                game::SyncSettings sync_settings)
      : settings_folder(std::move(folder)),
        game(std::move(game_context)),
        context(std::move(launcher_context)),
        session(std::move(site_session)),
        site(std::move(site_settings)),
        credential_jobs(std::move(credential_worker)),
        remembered(std::move(remembered_credentials)),
        sync(std::move(sync_settings)) {}

  const std::filesystem::path settings_folder;  // never changes
  game::GameContext game;
  std::mutex context_mutex;
  LauncherContext context;  // under context_mutex
  auth::SiteSessionLock session;
  const auth::SiteSettings site;  // for the fresh session of a sign-out
  auth::CredentialJobs credential_jobs;
  const credentials::RememberedCredentials remembered;
  const game::SyncSettings sync;
  // The release that checkUpdates found and downloaded, until installUpdate takes it; the slot's
  // own lock is held across a whole check with its download, and across a whole install.
  updates::PendingUpdateSlot pending_update;
  updates::UpdaterSettings updater;  // set once by the set-up, before the first command
  // The single-instance lock around a self-update's restart, each set once by the windowed mode
  // before the first command and callable from any worker:
  // release gives up the lock and its socket and stops watching it, so that the program started
  // next becomes the first copy;
  std::function<void()> release_single_instance_lock = [] {};
  // reclaim takes them again after a release, without waiting, and watches again as at start
  // (false when another copy holds the lock now);
  std::function<bool()> reclaim_single_instance_lock = [] { return false; };
  // await_successor waits after a release until a new first copy holds the lock (true), or
  // until `child` has ended or `limit` has passed (false).
  std::function<bool(pid_t child, std::chrono::milliseconds limit)> await_successor =
      [](pid_t, std::chrono::milliseconds) { return false; };
};

}  // namespace velmoran::main
