// Real minisign keys and signatures for tests, made by the minisign program of this machine.
// Throws std::runtime_error when the program fails.
#pragma once

#include <filesystem>
#include <string>

namespace velmoran::test {

struct MinisignTestKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_file_text;
  std::string public_key_base64;  // Base64 of the public key file, as the configuration holds it
};

// An unencrypted key pair `<name>.pub` and `<name>.key` in `folder`.
MinisignTestKey make_minisign_key(const std::filesystem::path& folder, const std::string& name);

struct MinisignSignOptions {
  bool legacy = false;          // sign the file itself instead of its BLAKE2b-512 digest
  std::string trusted_comment;  // minisign's default when empty
};

// Signs `file` and answers the text of the signature file.
std::string minisign_sign(const MinisignTestKey& key, const std::filesystem::path& file,
                          const MinisignSignOptions& options = {});

}  // namespace velmoran::test
