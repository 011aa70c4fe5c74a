// The one entry of the system's credential store that keeps the remembered sign-in, as the
// remembered-credential jobs see it: raw secret bytes to write, read and delete. The store
// adapter implements it (os/secret_store.h); nothing here knows how the store is reached.
//
// An entry handle is used by one job on one thread; the opener may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/identity.h"

namespace velmoran::os {

// The entry is known to the store by the application's identifier as its service and a fixed
// user name; its target name is the user name, a dot and the service.
inline constexpr std::string_view REMEMBERED_ENTRY_SERVICE = APP_IDENTIFIER;
inline constexpr std::string_view REMEMBERED_ENTRY_USER = "website-login";
inline constexpr std::string_view REMEMBERED_ENTRY_TARGET = "website-login.ru.velmoran.launcher";
static_assert(REMEMBERED_ENTRY_TARGET.size() ==
                  REMEMBERED_ENTRY_USER.size() + 1 + REMEMBERED_ENTRY_SERVICE.size() &&
              REMEMBERED_ENTRY_TARGET.starts_with(REMEMBERED_ENTRY_USER) &&
              REMEMBERED_ENTRY_TARGET[REMEMBERED_ENTRY_USER.size()] == '.' &&
              REMEMBERED_ENTRY_TARGET.ends_with(REMEMBERED_ENTRY_SERVICE));

// A read that failed (an error of the store, or no answer in time), as opposed to an entry that
// is simply not there.
struct EntryReadFailed {};

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // Replaces the entry's secret (creating the entry when there is none); false on any failure.
  virtual bool write(std::string_view secret) = 0;

  // The secret bytes; none when there is no entry.
  virtual std::expected<std::optional<std::string>, EntryReadFailed> read() = 0;

  // Deletes the entry; true when it is gone, whether it was there or not.
  virtual bool erase() = 0;
};

// Reaches the store; null when it cannot be reached.
using CredentialEntryOpener = std::function<std::unique_ptr<CredentialEntry>()>;

}  // namespace velmoran::os
