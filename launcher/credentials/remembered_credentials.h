// The remembered sign-in: the login and password kept in the system's credential store so
// that the sign-in form can be filled in at the next start, and the removal of the file an
// earlier launcher version kept them in.
//
// Every function blocks on the credential store or the file system and is meant for a blocking
// worker thread, never the window's thread or inside a held lock. They keep no state of their own
// and may run at the same time; each single write or delete is atomic in the store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "os/credential_entry.h"
#include "credentials/credentials.h"

namespace velmoran::credentials {

// The most secret bytes the store takes: 1,280 UTF-16 code units of JSON text.
inline constexpr std::size_t MAX_CREDENTIAL_SECRET_BYTES = 2560;

// The earlier version's file in the settings folder; it is only ever deleted.
inline constexpr std::string_view OLD_CREDENTIALS_FILE = "credentials.bin";

// Deletes the old file. A file that is not there is fine; anything else that stops the delete
// (a folder of that name, no access) answers "Не удалось удалить старый сохранённый пароль.".
Status remove_old_credentials_file(const std::filesystem::path& settings_folder);

class RememberedCredentials {
 public:
  RememberedCredentials(os::CredentialEntryOpener open_entry, std::filesystem::path settings_folder);

  // After every successful sign-in: stores the trimmed login and the password when `remember`
  // is set, forgets them otherwise. Answers the message to show beside the sign-in, if any.
  std::optional<std::string> update_remembered_credentials(const Credentials& credentials) const;

  // The remembered login and password with `remember` set; none when nothing is remembered.
  Result<std::optional<Credentials>> load_remembered_credentials() const;

  // Deletes the entry (a missing one counts as deleted), then the old file.
  Status forget_credentials() const;

 private:
  Result<std::unique_ptr<os::CredentialEntry>> open_credential_entry() const;

  os::CredentialEntryOpener open_entry_;
  std::filesystem::path settings_folder_;
};

// What the page receives for the remembered sign-in: null, or the credentials as JSON.
nlohmann::json remembered_credentials_to_value(const std::optional<Credentials>& credentials);

}  // namespace velmoran::credentials
