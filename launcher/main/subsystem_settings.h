// The settings each subsystem takes, assembled from the values compiled into this build: the
// subsystems never see BuildConfig itself, only the plain values they need.
// Pure functions; any thread.
#pragma once

#include "auth/site_session.h"
#include "game/sync.h"
#include "main/build_config.h"
#include "net/download_client.h"
#include "os/secret_store.h"
#include "updates/updater.h"

namespace velmoran::main {

// The build files' client: this build's trusted roots, retry pauses, stall limit and User-Agent.
net::DownloadSettings download_settings(const BuildConfig& config);

// Where the synchronisation finds the signed build manifest, the text holding its key and the
// limit of each manifest request.
game::SyncSettings sync_settings(const BuildConfig& config);

// The updater's endpoint and key as the configuration text names them, the running version and
// this build's trusted roots. A text without an updater section leaves the endpoint empty, which
// the updater refuses to set up with.
updates::UpdaterSettings updater_settings(const BuildConfig& config);

// The website session: this build's site address, trusted roots and request limit.
auth::SiteSettings site_settings(const BuildConfig& config);

// The remembered sign-in's keyring: this build's deadline for each call.
os::SecretStoreSettings secret_store_settings(const BuildConfig& config);

}  // namespace velmoran::main
