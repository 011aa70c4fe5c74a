// A game build made by build_fixture.py for end-to-end tests: its files laid out as a site
// serves them, its minisign keys, and the description of what was made (build.json), so that a
// test can tell what an instance folder must hold after an install. Throws std::runtime_error
// when the generator fails. One test thread; the object only reads its folder after making it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/settings.h"

namespace velmoran::test {

struct FixtureFile {
  std::string path;      // in the instance folder
  std::string url_path;  // on the site, without the leading "/"
  uint64_t size = 0;
  std::string algorithm;
  std::string hash;  // as the manifest writes it (one of them in capitals)
  std::string platform;
  std::optional<std::string> option;
  bool preserve = false;
  std::string sha256;  // of the content, whatever `algorithm` is
};

struct FixtureRuntimeFile {
  std::string path;  // inside the runtime directory, top folder first
  uint64_t size = 0;
  std::string sha256;
  unsigned mode = 0;
};

struct FixtureRuntime {
  std::string archive;
  std::string directory;
  std::string format;
  std::vector<FixtureRuntimeFile> files;
};

class BuildFixture {
 public:
  // `profile` "small" (a few dozen files) or "realistic"; `runtime_format` "tar.gz" or "zip".
  explicit BuildFixture(std::filesystem::path folder, const std::string& profile = "small",
                        const std::string& runtime_format = "tar.gz");

  // Writes and signs the manifest for a site at `base_url`; see build_fixture.py for variants.
  void publish(const std::string& base_url, const std::string& variant = "good") const;

  std::filesystem::path site_folder() const { return folder_ / "site"; }
  std::filesystem::path served_file(const FixtureFile& file) const {
    return site_folder() / file.url_path;
  }
  std::filesystem::path manifest_file() const { return site_folder() / MANIFEST_URL_PATH; }
  std::filesystem::path signature_file() const {
    return site_folder() / (std::string(MANIFEST_URL_PATH) + ".sig");
  }

  const std::string& public_key() const { return public_key_; }  // Base64 of the .pub file
  const std::string& version() const { return version_; }
  const std::vector<FixtureFile>& files() const { return files_; }
  const FixtureRuntime& runtime() const { return runtime_; }  // of the "linux" platform

  // The files a launcher for `platform` with these mod switches must hold, in manifest order.
  std::vector<FixtureFile> wanted(const Mods& mods, std::string_view platform = "linux") const;
  const FixtureFile& file(std::string_view path, std::string_view platform = "linux") const;

  static constexpr std::string_view MANIFEST_URL_PATH = "downloads/minigame/manifest.json";

 private:
  std::filesystem::path folder_;
  std::string public_key_;
  std::string version_;
  std::vector<FixtureFile> files_;
  FixtureRuntime runtime_;
};

// The SHA-256 of a file's bytes in lower-case hexadecimal, empty when it cannot be read.
std::string file_sha256(const std::filesystem::path& file);

}  // namespace velmoran::test
