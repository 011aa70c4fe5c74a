// A runtime archive unpacked into an instance folder inside a fresh temporary folder: it may
// be refused, or unpacked below the instance folder, but nothing may appear beside it. The
// first byte chooses ZIP or tar.gz, the rest is the archive.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/runtime_unpack.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const fs::path outer =
      fs::temp_directory_path() / ("velmoran-fuzz-runtime-" + std::to_string(::getpid()));
  fs::remove_all(outer);
  const fs::path instance = outer / "instance";
  fs::create_directories(instance);

  const bool zip = (data[0] & 1) != 0;
  velmoran::game::Runtime runtime;
  runtime.archive = zip ? "runtime.zip" : "runtime.tar.gz";
  runtime.directory = ".runtime/java";
  runtime.version = "25";
  runtime.format = zip ? "zip" : "tar.gz";
  std::ofstream(instance / runtime.archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

  (void)velmoran::game::unpack_java_runtime(instance, runtime, "0123");

  for (const auto& entry : fs::directory_iterator(outer)) {
    if (entry.path().filename() != "instance") std::abort();
  }
  fs::remove_all(outer);
  return 0;
}
