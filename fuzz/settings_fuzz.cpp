// settings.json as the launcher finds it at start-up: loaded from a fresh settings folder,
// kept, or replaced by the defaults after a backup copy; either way a context comes back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/settings.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const fs::path folder =
      fs::temp_directory_path() / ("velmoran-fuzz-settings-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "settings.json", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const auto context = velmoran::main::load_launcher_context(folder, uint64_t{16} << 30);
  if (!context) std::abort();  // a damaged file is replaced, never a failure of the start
  fs::remove_all(folder);
  return 0;
}
