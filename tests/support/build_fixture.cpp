/*
 * Makes the fixture by running build_fixture.py with "make" and reading the build.json it leaves
 * into file and runtime records. publish runs the same script again with "publish", and wanted and
 * file answer only from the records read at construction. file_sha256 hashes a file's bytes so
 * that tests can compare what was installed with those records.
 */
#include "build_fixture.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "server_process.h"
#include "temp_dir.h"

namespace velmoran::test {
namespace {

// Putting the interpreter and script first makes arguments[2] the subcommand named in the error.
// Any nonzero exit status throws with the child's error output.
void run_generator(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {VELMORAN_TEST_PYTHON, support_file("build_fixture.py")});
  ChildOptions options;
  options.arguments = arguments;
  options.environment = base_environment();
  options.timeout = std::chrono::seconds(600);
  const auto result = run_child(arguments.front(), options);
  if (result.exit_status != 0) {
    throw std::runtime_error("build_fixture.py " + arguments[2] + " failed: " + result.err);
  }
}

// Every key but "option" and "preserve" must be present, since at() throws when one is missing.
// "option" stays empty when absent and "preserve" defaults to false.
FixtureFile file_from(const nlohmann::json& entry) {
  FixtureFile file;
  file.path = entry.at("path").get<std::string>();
  file.url_path = entry.at("url_path").get<std::string>();
  file.size = entry.at("size").get<uint64_t>();
  file.algorithm = entry.at("algorithm").get<std::string>();
  file.hash = entry.at("hash").get<std::string>();
  file.platform = entry.at("platform").get<std::string>();
  if (entry.contains("option")) file.option = entry.at("option").get<std::string>();
  file.preserve = entry.value("preserve", false);
  file.sha256 = entry.at("sha256").get<std::string>();
  return file;
}

// The launcher's selection rule, written out again as the tests' own expectation.
bool wanted_by(const FixtureFile& file, const Mods& mods, std::string_view platform) {
  // A file marked "all" suits every platform; any other file needs an exact match.
  if (file.platform != "all" && file.platform != platform) return false;
  if (!file.option) return true;
  if (*file.option == "minimap") return mods.minimap;
  if (*file.option == "fps") return mods.fps;
  if (*file.option == "effects") return mods.effects;
  // An option name outside the three switches is never wanted.
  return false;
}

}  // namespace

BuildFixture::BuildFixture(std::filesystem::path folder, const std::string& profile,
                           const std::string& runtime_format)
    : folder_(std::move(folder)) {
  run_generator({"make", folder_.string(), "--profile", profile, "--runtime-format",
                 runtime_format});
  // build.json is read only after "make" has succeeded, so bad JSON or a missing key throws here.
  const auto description = nlohmann::json::parse(read_file(folder_ / "build.json"));
  public_key_ = description.at("pubkey").get<std::string>();
  version_ = description.at("version").get<std::string>();
  for (const auto& entry : description.at("files")) files_.push_back(file_from(entry));
  const auto& runtime = description.at("runtime").at("linux");
  runtime_.archive = runtime.at("archive").get<std::string>();
  runtime_.directory = runtime.at("directory").get<std::string>();
  runtime_.format = runtime.at("format").get<std::string>();
  // items() on nlohmann::json's default object yields keys in sorted order, so runtime files come
  // sorted by path.
  for (const auto& [path, entry] : description.at("runtime_files").at("linux").items()) {
    runtime_.files.push_back(FixtureRuntimeFile{path, entry.at("size").get<uint64_t>(),
                                                entry.at("sha256").get<std::string>(),
                                                entry.at("mode").get<unsigned>()});
  }
}

void BuildFixture::publish(const std::string& base_url, const std::string& variant) const {
  run_generator({"publish", folder_.string(), "--base-url", base_url, "--variant", variant});
}

std::vector<FixtureFile> BuildFixture::wanted(const Mods& mods, std::string_view platform) const {
  std::vector<FixtureFile> chosen;
  for (const auto& file : files_) {
    if (wanted_by(file, mods, platform)) chosen.push_back(file);
  }
  return chosen;
}

// The first record with that path and a fitting platform wins; no match throws.
const FixtureFile& BuildFixture::file(std::string_view path, std::string_view platform) const {
  for (const auto& file : files_) {
    if (file.path == path && (file.platform == "all" || file.platform == platform)) return file;
  }
  throw std::runtime_error("the build has no file " + std::string(path));
}

std::string file_sha256(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // An unreadable file gives the empty string, as does a read error further down.
  if (!in) return "";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<char> block(1 << 16);
  // A short last read still counts, because gcount gives the bytes actually read, and a read of
  // zero bytes adds nothing.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  // Each byte becomes two digits, high half first: 0x3f gives "3f", so SHA-256's 32 bytes give 64
  // characters.
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += DIGITS[digest[i] >> 4];
    text += DIGITS[digest[i] & 15];
  }
  return text;
}

}  // namespace velmoran::test
