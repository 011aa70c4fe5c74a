// Runs one remembered-credential job through the real Secret Service adapter and prints its
// answer on one line, so that tests can run it in environments a test process cannot switch to
// itself (no session bus, a bus without the service, a locked or frozen keyring).
//
//   credential_probe <deadline-ms> <settings-folder> remember <login> <password>
//   credential_probe <deadline-ms> <settings-folder> remembered
//   credential_probe <deadline-ms> <settings-folder> forget
//
// Prints "done", the remembered value as JSON, or "message: <text>".
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/remembered_credentials.h"
#include "os/secret_store.h"

namespace {

using velmoran::credentials::Credentials;
using velmoran::credentials::RememberedCredentials;

std::string run(const RememberedCredentials& store, std::string_view job, char** rest, int count) {
  if (job == "remember" && count == 2) {
    const auto message = store.update_remembered_credentials(Credentials{rest[0], rest[1], true});
    return message ? "message: " + *message : "done";
  }
  if (job == "remembered" && count == 0) {
    const auto loaded = store.load_remembered_credentials();
    return loaded ? velmoran::credentials::remembered_credentials_to_value(*loaded).dump()
                  : "message: " + loaded.error();
  }
  if (job == "forget" && count == 0) {
    const auto forgotten = store.forget_credentials();
    return forgotten ? "done" : "message: " + forgotten.error();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  const velmoran::os::SecretStoreSettings settings{std::chrono::milliseconds(std::stol(argv[1]))};
  const RememberedCredentials store(velmoran::os::secret_service_entry_opener(settings), argv[2]);
  const std::string answer = run(store, argv[3], argv + 4, argc - 4);
  if (answer.empty()) return 64;
  std::printf("%s\n", answer.c_str());
  return 0;
}
