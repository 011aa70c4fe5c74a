// The settings each subsystem takes, assembled from the values compiled into this build: the
// subsystems never see BuildConfig itself, only the plain values they need.
// Pure functions; any thread.
#pragma once

#include "auth/site_session.h"
#include "game/sync.h"
#include "main/build_config.h"
#include "net/download_client.h"
#include "updates/updater.h"

namespace velmoran::main {

// The build files' client: this build's trusted roots, its retry pauses and the User-Agent.
net::DownloadSettings download_settings(const BuildConfig& config);

// Where the synchronisation finds the signed build manifest, and the text holding its key.
game::SyncSettings sync_settings(const BuildConfig& config);

// The updater's endpoint and key as the configuration text names them, the running version and
// this build's trusted roots. A text without an updater section leaves the endpoint empty, which
// the updater refuses to set up with.
updates::UpdaterSettings updater_settings(const BuildConfig& config);

// The website session: this build's site address and trusted roots.
auth::SiteSettings site_settings(const BuildConfig& config);

}  // namespace velmoran::main
