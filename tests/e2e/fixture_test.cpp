// The generated build as the launcher's own reading rules see it: every manifest that the
// end-to-end tests and benchmarks publish must be refused or accepted for the reason the test
// means, or those tests would pass or fail for the wrong one.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string_view>

#include "build_fixture.h"
#include "game/build_signature.h"
#include "game/manifest.h"
#include "game/manifest_validation.h"
#include "temp_dir.h"

namespace velmoran::test {
namespace {

constexpr std::string_view BASE_URL = "https://127.0.0.1:4443";

// What the launcher does with the two documents before it touches a file.
Status check_published(const BuildFixture& fixture, const std::filesystem::path& instance) {
  const std::string config = R"({"plugins":{"updater":{"pubkey":")" + fixture.public_key() + R"("}}})";
  const auto manifest_bytes = read_file(fixture.manifest_file());
  if (auto verified =
          game::verify_build_signature(manifest_bytes, read_file(fixture.signature_file()), config);
      !verified) {
    return verified;
  }
  auto manifest = game::parse_manifest(manifest_bytes);
  if (!manifest) return fail(manifest.error());
  return game::validate_manifest(*manifest, instance, "linux");
}

// The tar.gz build, made once for both cases: each publishes what it looks at first.
class GeneratedBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    fixture_ = new BuildFixture(folder_->path() / "build");
  }
  static void TearDownTestSuite() {
    delete fixture_;
    delete folder_;
  }

  static inline TempDir* folder_ = nullptr;
  static inline BuildFixture* fixture_ = nullptr;
};

TEST_F(GeneratedBuild, EachVariantFailsForItsOwnReason) {
  TempDir folder;
  const BuildFixture& fixture = *fixture_;
  struct Row {
    const char* variant;
    const char* message;  // empty: accepted
  };
  const Row rows[] = {
      {"good", ""},
      {"missing-file", ""},  // the fault is on the server, not in the manifest
      {"tampered", "Подпись сборки не прошла проверку."},
      {"other-key", "Подпись сборки не прошла проверку."},
      {"legacy", "Подпись сборки не прошла проверку."},
      {"unsafe-path", "Небезопасный путь в сборке."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.variant);
    fixture.publish(std::string(BASE_URL), row.variant);
    const auto checked = check_published(fixture, folder / "instance");
    EXPECT_EQ(checked ? "" : checked.error(), row.message);
  }
}

TEST_F(GeneratedBuild, ManifestDescribesTheServedFiles) {
  for (const char* format : {"tar.gz", "zip"}) {
    SCOPED_TRACE(format);
    TempDir folder;
    std::optional<BuildFixture> zip_build;
    if (format == std::string_view("zip")) zip_build.emplace(folder / "build", "small", format);
    const BuildFixture& fixture = zip_build ? *zip_build : *fixture_;
    fixture.publish(std::string(BASE_URL));
    const auto manifest = game::parse_manifest(read_file(fixture.manifest_file()));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, fixture.version());
    ASSERT_EQ(manifest->files.size(), fixture.files().size());
    for (std::size_t i = 0; i < manifest->files.size(); ++i) {
      const game::PackFile& listed = manifest->files[i];
      const FixtureFile& made = fixture.files()[i];
      EXPECT_EQ(listed.url, std::string(BASE_URL) + "/" + made.url_path);
      EXPECT_EQ(listed.size, std::filesystem::file_size(fixture.served_file(made))) << made.path;
      EXPECT_EQ(file_sha256(fixture.served_file(made)), made.sha256) << made.path;
    }
    const game::Runtime* runtime = game::platform_entry(manifest->runtime, "linux");
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->format, format);
    EXPECT_EQ(runtime->archive, fixture.runtime().archive);

    // What the tests rely on: a path listed for both systems, mods switched on and off by
    // default, one option nobody knows, a preserved file and Java at its usual place.
    const auto wanted = fixture.wanted(Mods{});
    std::set<std::string> wanted_paths;
    for (const auto& file : wanted) wanted_paths.insert(file.path);
    EXPECT_EQ(wanted_paths.size(), wanted.size());
    EXPECT_TRUE(wanted_paths.contains("mods/xaero-minimap.jar"));
    EXPECT_FALSE(wanted_paths.contains("mods/particle-effects.jar"));
    EXPECT_FALSE(wanted_paths.contains("mods/shader-pack.jar"));
    EXPECT_TRUE(wanted_paths.contains("libraries/org/lwjgl/lwjgl-natives.jar"));
    EXPECT_TRUE(wanted_paths.contains("config/options.txt"));
    EXPECT_TRUE(fixture.file("config/options.txt").preserve);
    EXPECT_GT(wanted.size(), 30u);
    bool java_found = false;
    for (const auto& file : fixture.runtime().files) {
      if (file.path == "jdk-25/bin/java") java_found = (file.mode & 0111) != 0;
    }
    EXPECT_TRUE(java_found);
  }
}

}  // namespace
}  // namespace velmoran::test
