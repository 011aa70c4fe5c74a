// A minisign public key document from outside (the configuration's key is one).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)velmoran::crypto::read_minisign_public_key(text);
  return 0;
}
