// The self-update's release manifest (latest.json) as the updater reads it, and then the
// package signature it announces, read and checked over a fixed package with a fixed key, as
// after the download. The seeds are real releases of that package signed by that key (made by
// make_seeds.py with the seeds; its public half lies beside them), so mutations reach every
// check, down to the version the signature's trusted comment names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "updates/release_manifest.h"
#include "updates/release_signature.h"

namespace {

// make_seeds.py signs PACKAGE with the seeds' key, for SIGNED_VERSION only: no other version can
// pass the check.
constexpr std::string_view PACKAGE = "velmoran-launcher fuzz package\n";
constexpr std::string_view SIGNED_VERSION = "0.9.1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  namespace updates = velmoran::updates;
  static const auto key = [] {
    std::ifstream file(VELMORAN_FUZZ_RELEASE_KEY, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto read = velmoran::crypto::read_minisign_public_key(text);
    if (!read) {
      std::fputs("no seed key at " VELMORAN_FUZZ_RELEASE_KEY ": run fuzz/make_seeds.py\n", stderr);
      std::abort();
    }
    return *read;
  }();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto manifest = updates::read_release_manifest(bytes, updates::LINUX_PLATFORM);
  if (!manifest || !manifest->release) return 0;
  const auto& release = *manifest->release;
  if (release.version != manifest->version) std::abort();
  const auto signature = updates::read_release_signature(release.signature);
  if (!signature) return 0;
  const auto checked = updates::check_release_signature(key, *signature, PACKAGE, release.version);
  // A pass for any other version would install a package under a version it was not signed for.
  if (checked && release.version != SIGNED_VERSION) std::abort();
  return 0;
}
