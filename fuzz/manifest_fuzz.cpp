// A downloaded build manifest: read, then validated against an instance folder that is never
// touched (validation is pure), for the Linux and the Windows platform keys.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/manifest.h"
#include "game/manifest_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = velmoran::game::parse_manifest(text);
  if (!manifest) return 0;
  for (const std::string_view platform : {"linux", "windows"}) {
    (void)velmoran::game::validate_manifest(*manifest, "/nonexistent/velmoran-fuzz/instance", platform);
  }
  return 0;
}
