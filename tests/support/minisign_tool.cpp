#include "minisign_tool.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "child_process.h"
#include "common/base64.h"
#include "temp_dir.h"

namespace velmoran::test {
namespace {

constexpr std::size_t CONFIGURED_PUBLIC_FILE_SIZE = 113;

std::string find_minisign() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = std::filesystem::path(folder) / "minisign";
    if (!folder.empty() && std::filesystem::is_regular_file(candidate)) return candidate.string();
  }
  throw std::runtime_error("minisign is not installed (scripts/setup installs it)");
}

void run_minisign(std::vector<std::string> arguments) {
  static const std::string program = find_minisign();
  arguments.insert(arguments.begin(), program);
  ChildOptions options;
  options.arguments = std::move(arguments);
  options.environment = base_environment();
  const auto result = run_child(program, options);
  if (result.exit_status != 0) {
    throw std::runtime_error("minisign failed: " + result.out + result.err);
  }
}

}  // namespace

MinisignTestKey make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
  MinisignTestKey key;
  key.public_file = folder / (name + ".pub");
  key.secret_file = folder / (name + ".key");
  std::filesystem::create_directories(folder);
  // The launcher's key setting is the Base64 of a 113-byte file whose comment ends in the key
  // id in 16 hexadecimal digits. minisign leaves out the id's leading zeros, so one key in
  // sixteen comes out shorter (one in 256 too short for the setting); such a key is drawn again.
  do {
    run_minisign({"-G", "-W", "-f", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    key.public_file_text = read_file(key.public_file);
  } while (key.public_file_text.size() != CONFIGURED_PUBLIC_FILE_SIZE);
  key.public_key_base64 = base64_encode(key.public_file_text);
  return key;
}

std::string minisign_sign(const MinisignTestKey& key, const std::filesystem::path& file,
                          const MinisignSignOptions& options) {
  const auto signature_file = file.string() + ".minisig";
  std::vector<std::string> arguments = {"-S", "-s", key.secret_file.string(), "-m", file.string(),
                                        "-x", signature_file};
  if (options.legacy) arguments.push_back("-l");
  if (!options.trusted_comment.empty()) {
    arguments.push_back("-t");
    arguments.push_back(options.trusted_comment);
  }
  std::filesystem::remove(signature_file);
  run_minisign(std::move(arguments));
  return read_file(signature_file);
}

}  // namespace velmoran::test
