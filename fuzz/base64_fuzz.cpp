// The strict Base64 decoder: whatever it accepts encodes back to the very same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = velmoran::base64_decode(text)) {
    if (velmoran::base64_encode(*bytes) != text) std::abort();
  }
  return 0;
}
