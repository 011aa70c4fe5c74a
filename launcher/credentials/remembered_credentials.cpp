/*
 * Keeps the player's remembered sign-in in one credential-store entry, opened through the function
 * given at construction, and deletes the file of the earlier version. The stored secret is compact
 * JSON text turned into UTF-16 little-endian bytes; loading undoes each step (UTF-16 to UTF-8,
 * parse, read the record, check the limits) and maps each failure to a fixed Russian message.
 * Writes and deletes keep one order: the store entry changes first, and the old file is deleted
 * only once that has succeeded. Each call opens the entry afresh and keeps nothing between calls.
 */
#include "credentials/remembered_credentials.h"

#include <cerrno>

#include <unistd.h>

#include "common/json_reader.h"
#include "common/unicode_text.h"

namespace velmoran::credentials {
namespace {

constexpr std::string_view STORE_UNAVAILABLE = "Защищённое хранилище недоступно.";
constexpr std::string_view NOT_SAVED = "Защищённое хранилище недоступно. Пароль не сохранён.";
constexpr std::string_view NOT_DELETED = "Не удалось удалить пароль из защищённого хранилища.";
constexpr std::string_view OLD_FILE_NOT_DELETED = "Не удалось удалить старый сохранённый пароль.";
constexpr std::string_view NOT_READ =
    "Не удалось открыть защищённое хранилище. Введите пароль вручную.";
constexpr std::string_view NOT_CREDENTIALS =
    "Не удалось прочитать сохранённый пароль. Введите его заново.";

// The stored text: compact JSON, members in this order, the login trimmed, "remember" true.
std::string remembered_json_text(const Credentials& credentials) {
  // ordered_json keeps insertion order; remember is written true whatever `credentials` holds.
  const nlohmann::ordered_json text = {{"login", trimmed_login(credentials)},
                                       {"password", credentials.password},
                                       {"remember", true}};
  return text.dump();
}

// Turns a Status into the optional message that update_remembered_credentials answers.
std::optional<std::string> message_of(const Status& status) {
  if (status) return std::nullopt;
  return status.error();
}

}  // namespace

Status remove_old_credentials_file(const std::filesystem::path& settings_folder) {
  // unlink, not std::filesystem::remove: that would also delete an empty folder of this name and
  // call it success.
  const std::filesystem::path file = settings_folder / OLD_CREDENTIALS_FILE;
  // errno is read only after a failed unlink; ENOENT means there was nothing to delete.
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  return fail(std::string(OLD_FILE_NOT_DELETED));
}

RememberedCredentials::RememberedCredentials(os::CredentialEntryOpener open_entry,
                                             std::filesystem::path settings_folder)
    : open_entry_(std::move(open_entry)), settings_folder_(std::move(settings_folder)) {}

Result<std::unique_ptr<os::CredentialEntry>> RememberedCredentials::open_credential_entry() const {
  auto entry = open_entry_();
  // An empty answer from the opener is reported as an unavailable store.
  if (!entry) return fail(std::string(STORE_UNAVAILABLE));
  return entry;
}

Status RememberedCredentials::forget_credentials() const {
  const auto entry = open_credential_entry();
  if (!entry) return fail(entry.error());
  // When the entry stays, so does the old file: the two are only ever removed in this order.
  if (!(*entry)->erase()) return fail(std::string(NOT_DELETED));
  return remove_old_credentials_file(settings_folder_);
}

std::optional<std::string> RememberedCredentials::update_remembered_credentials(
    const Credentials& credentials) const {
  // Clearing `remember` forgets what was stored, and any failure becomes the message shown.
  if (!credentials.remember) return message_of(forget_credentials());
  // Invalid credentials answer the check's message before the store is opened, so they change
  // nothing there.
  if (const auto checked = check_credentials(credentials); !checked) return checked.error();
  // E.g. a one-letter login and a 1,024-letter plain password make 1,067 units of text, 2,134
  // bytes, under the limit; characters that JSON escapes or that need surrogate pairs take more
  // units.
  const auto secret = utf8_to_utf16le(remembered_json_text(credentials));

  const auto entry = open_credential_entry();
  if (!entry) return entry.error();
  // A refused write leaves the previous entry and the old file as they were.
  if (!secret || secret->size() > MAX_CREDENTIAL_SECRET_BYTES || !(*entry)->write(*secret)) {
    return std::string(NOT_SAVED);
  }
  // The write has already succeeded; a message here reports only that the old file is still there.
  return message_of(remove_old_credentials_file(settings_folder_));
}

Result<std::optional<Credentials>> RememberedCredentials::load_remembered_credentials() const {
  const auto entry = open_credential_entry();
  if (!entry) return fail(entry.error());
  const auto secret = (*entry)->read();
  // A failed read differs from an empty entry, which is answered on the next line.
  if (!secret) return fail(std::string(NOT_READ));
  // Nothing stored is a success holding no credentials.
  if (!secret->has_value()) return std::optional<Credentials>();

  const auto text = utf16le_to_utf8(**secret);
  // Bytes that are not UTF-16 are reported as an unreadable store, not as bad credentials.
  if (!text) return fail(std::string(NOT_READ));
  const auto value = json::parse(*text);
  if (!value) return fail(std::string(NOT_CREDENTIALS));
  auto credentials = credentials_from_value(*value);
  if (!credentials) return fail(std::string(NOT_CREDENTIALS));
  // A stored record outside the limits answers the check's own message.
  if (const auto checked = check_credentials(*credentials); !checked) return fail(checked.error());
  credentials->remember = true;  // whatever the stored text says
  return std::optional<Credentials>(std::move(*credentials));
}

nlohmann::json remembered_credentials_to_value(const std::optional<Credentials>& credentials) {
  // Converts to JSON null, which the page reads as nothing remembered.
  if (!credentials) return nullptr;
  return credentials_to_value(*credentials);
}

}  // namespace velmoran::credentials
