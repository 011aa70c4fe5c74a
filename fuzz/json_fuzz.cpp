// The strict JSON reader on any bytes: it answers a value or an error, never more.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)velmoran::json::parse(text);
  return 0;
}
