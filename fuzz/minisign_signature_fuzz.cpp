// A downloaded minisign signature document, read and checked against a fixed key and data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/minisign.h"

namespace {
// The release key of the configuration. The seeds are signed by keys of their own, so their
// signatures are checked as far as the key id; a mutated key id reaches the signature checks.
constexpr std::string_view KEY =
    "untrusted comment: minisign public key 40F90F499F5B37E7\n"
    "RWTnN1ufSQ/5QKUiUfVbMF5k/UbGfAEpxg3/BOcVXDSSOguOdvnhRmkJ\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const auto key = velmoran::crypto::read_minisign_public_key(KEY);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto signature = velmoran::crypto::read_minisign_signature(text); signature && key) {
    (void)velmoran::crypto::check_minisign_signature(*key, *signature, "build manifest");
  }
  return 0;
}
