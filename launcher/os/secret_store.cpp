#include "os/secret_store.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <libsecret/secret.h>

#include "common/identity.h"

namespace velmoran::os {
namespace {

using namespace std::chrono_literals;

// After a call is cancelled, how long it may take to wind down and report what really happened
// (a write that completed just before the cancel is then still reported as done).
constexpr auto CANCEL_GRACE = 500ms;

constexpr std::string_view SCHEMA_NAME = "ru.velmoran.launcher.Credential";
static_assert(SCHEMA_NAME.starts_with(APP_IDENTIFIER));

SecretSchema make_schema(SecretSchemaFlags flags) {
  SecretSchema schema{};
  schema.name = SCHEMA_NAME.data();
  schema.flags = flags;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// The entry is written with the schema's name among its attributes, so that keyring tools show
// what it is.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = make_schema(SECRET_SCHEMA_NONE);
  return &schema;
}

// The entry is found by its three attributes alone: gnome-keyring cannot match the schema name
// of an item in a locked keyring, and a locked entry must be found in order to be unlocked.
const SecretSchema* credential_search_schema() {
  static const SecretSchema schema = make_schema(SECRET_SCHEMA_DONT_MATCH_NAME);
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The attributes that find the one entry (copied into the table).
Attributes entry_attributes() {
  const std::string service(REMEMBERED_ENTRY_SERVICE);
  const std::string user(REMEMBERED_ENTRY_USER);
  const std::string target(REMEMBERED_ENTRY_TARGET);
  return Attributes(secret_attributes_build(credential_schema(), "service", service.c_str(),
                                            "username", user.c_str(), "target", target.c_str(),
                                            nullptr));
}

// Takes ownership of a GError and answers whether there was one.
bool failed(GError* error) {
  if (error == nullptr) return false;
  g_error_free(error);
  return true;
}

using Service = std::shared_ptr<SecretService>;

Service adopt(SecretService* service) {
  return Service(service, [](SecretService* owned) { g_object_unref(owned); });
}

struct ObjectListFree {
  void operator()(GList* objects) const { g_list_free_full(objects, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;
using Items = std::optional<ObjectList>;  // none on failure; an empty list means no entry

// The entry's items, each of them unlocked, which may show the keyring's password prompt. None
// when the search fails or an item stays locked: libsecret's own lookup and clear, and a search
// asked to unlock, quietly drop an item whose unlock was refused and so would report a locked
// entry as a missing one.
Items find_unlocked_items(const Service& service, SecretSearchFlags flags,
                          GCancellable* cancellable) {
  GError* error = nullptr;
  ObjectList items(secret_service_search_sync(service.get(), credential_search_schema(),
                                              entry_attributes().get(), flags, cancellable,
                                              &error));
  if (failed(error)) return std::nullopt;

  GList* locked = nullptr;  // borrowed from `items`
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) {
      locked = g_list_prepend(locked, at->data);
    }
  }
  if (locked == nullptr) return items;
  const guint wanted = g_list_length(locked);
  GList* unlocked = nullptr;
  const gint count =
      secret_service_unlock_sync(service.get(), locked, cancellable, &unlocked, &error);
  g_list_free(locked);
  const ObjectList release_unlocked(unlocked);
  if (failed(error) || count < 0 || static_cast<guint>(count) != wanted) return std::nullopt;
  return items;
}

// A copy of secret bytes that is overwritten when it is released.
class WipedBytes {
 public:
  explicit WipedBytes(std::string_view bytes) : bytes_(bytes) {}
  WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  WipedBytes& operator=(WipedBytes&&) = delete;
  ~WipedBytes() { wipe(); }
  const std::string& bytes() const { return bytes_; }

 private:
  void wipe() { explicit_bzero(bytes_.data(), bytes_.capacity()); }
  std::string bytes_;
};

// What a helper thread and its waiter share. The thread keeps it alive, so a waiter that has
// given up may go away at any time.
template <class T>
struct PendingCall {
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<T> outcome;  // set once, under the mutex
  GCancellable* const cancellable = g_cancellable_new();

  PendingCall() = default;
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { g_object_unref(cancellable); }
};

// Runs work(cancellable) on a helper thread. Answers its outcome, or none when it took longer
// than the deadline and the cancel grace; the thread then finishes on its own.
template <class T, class Work>
std::optional<T> call_with_deadline(std::chrono::milliseconds deadline, Work work) {
  auto call = std::make_shared<PendingCall<T>>();
  try {
    std::thread([call, work = std::move(work)]() mutable {
      T outcome = work(call->cancellable);
      const std::lock_guard lock(call->mutex);
      call->outcome.emplace(std::move(outcome));
      call->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: the call is not made
  }

  std::unique_lock lock(call->mutex);
  const auto done = [&] { return call->outcome.has_value(); };
  if (!call->finished.wait_for(lock, deadline, done)) {
    lock.unlock();
    g_cancellable_cancel(call->cancellable);  // also dismisses an open unlock prompt
    lock.lock();
    call->finished.wait_for(lock, CANCEL_GRACE, done);
  }
  if (!done()) return std::nullopt;
  return std::move(call->outcome);
}

using ReadOutcome = std::expected<std::optional<std::string>, EntryReadFailed>;

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(Service service, std::chrono::milliseconds deadline)
      : service_(std::move(service)), deadline_(deadline) {}

  bool write(std::string_view secret) override {
    return call_with_deadline<bool>(
               deadline_,
               [service = service_, secret = WipedBytes(secret)](GCancellable* cancellable) {
                 SecretValue* value = secret_value_new(secret.bytes().data(),
                                                       static_cast<gssize>(secret.bytes().size()),
                                                       "application/octet-stream");
                 const std::string label(PRODUCT_NAME);
                 GError* error = nullptr;
                 const gboolean stored = secret_service_store_sync(
                     service.get(), credential_schema(), entry_attributes().get(),
                     SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellable, &error);
                 secret_value_unref(value);
                 return !failed(error) && stored == TRUE;
               })
        .value_or(false);
  }

  ReadOutcome read() override {
    return call_with_deadline<ReadOutcome>(
               deadline_,
               [service = service_](GCancellable* cancellable) -> ReadOutcome {
                 const Items found = find_unlocked_items(service, SECRET_SEARCH_NONE, cancellable);
                 if (!found) return std::unexpected(EntryReadFailed{});
                 if (found->get() == nullptr) return std::optional<std::string>();
                 auto* item = static_cast<SecretItem*>(found->get()->data);
                 GError* error = nullptr;
                 secret_item_load_secret_sync(item, cancellable, &error);
                 SecretValue* value = failed(error) ? nullptr : secret_item_get_secret(item);
                 if (value == nullptr) return std::unexpected(EntryReadFailed{});
                 gsize length = 0;
                 const gchar* bytes = secret_value_get(value, &length);
                 std::string secret(bytes, length);
                 secret_value_unref(value);
                 return std::optional<std::string>(std::move(secret));
               })
        .value_or(std::unexpected(EntryReadFailed{}));
  }

  bool erase() override {
    return call_with_deadline<bool>(
               deadline_,
               [service = service_](GCancellable* cancellable) {
                 const Items found = find_unlocked_items(service, SECRET_SEARCH_ALL, cancellable);
                 if (!found) return false;
                 for (GList* at = found->get(); at != nullptr; at = at->next) {
                   GError* error = nullptr;
                   secret_item_delete_sync(static_cast<SecretItem*>(at->data), cancellable, &error);
                   if (failed(error)) return false;
                 }
                 return true;
               })
        .value_or(false);
  }

 private:
  Service service_;
  std::chrono::milliseconds deadline_;
};

}  // namespace

CredentialEntryOpener secret_service_entry_opener(SecretStoreSettings settings) {
  return [settings]() -> std::unique_ptr<CredentialEntry> {
    // Opening the transfer session is the first request the service itself must answer, so a
    // bus without the service, or a service that hangs, shows here.
    auto service = call_with_deadline<Service>(settings.deadline, [](GCancellable* cancellable) {
      GError* error = nullptr;
      SecretService* opened = secret_service_open_sync(
          SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
      Service owned = opened != nullptr ? adopt(opened) : nullptr;
      return failed(error) ? nullptr : owned;
    });
    if (!service || !*service) return nullptr;
    return std::make_unique<SecretServiceEntry>(std::move(*service), settings.deadline);
  };
}

}  // namespace velmoran::os
