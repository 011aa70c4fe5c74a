// The remembered-credential entry in the Secret Service (libsecret, GLib): one item of the
// schema "ru.velmoran.launcher.Credential" in the default collection, found by its attributes
// service, username and target. Its secret is kept as raw bytes (application/octet-stream), so
// UTF-16 text with zero bytes survives. A locked entry is unlocked on the way, which may show
// the keyring's password prompt; one that stays locked is a failure, never a missing entry.
//
// Any thread. Every call to the Secret Service runs on a helper thread of its own and the caller
// waits at most the deadline: a locked keyring may ask for its password in a prompt that nobody
// answers. At the deadline the call is cancelled and, if it still does not return, left behind
// on its thread, which owns everything it touches; its late outcome is then never reported.
#pragma once

#include <chrono>

#include "os/credential_entry.h"

namespace velmoran::os {

// The release's deadline for reaching the service and for each write, read or delete.
inline constexpr std::chrono::milliseconds SECRET_STORE_DEADLINE = std::chrono::seconds(60);

struct SecretStoreSettings {
  // How long reaching the service, and each write, read or delete, may take.
  std::chrono::milliseconds deadline = SECRET_STORE_DEADLINE;
};

// Opens a session with the Secret Service on the session bus for each entry handle; the handle
// is null when the service cannot be reached within the deadline.
CredentialEntryOpener secret_service_entry_opener(SecretStoreSettings settings = {});

}  // namespace velmoran::os
