/*
 * Reads minisign public key and signature text files and checks signatures with OpenSSL. Reading
 * splits the text into lines and Base64-decodes the payload line to an exact byte count. The
 * algorithm tag, key id, and key or signature are then cut from fixed offsets. Checking compares
 * key ids first and refuses legacy signatures. It then verifies Ed25519 over the BLAKE2b-512
 * digest of the data, and last verifies the global signature over the signature bytes followed by
 * the trusted comment. Each failure comes back as nullopt or a MinisignCheck value.
 */
#include "crypto/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/base64.h"

namespace velmoran::crypto {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::string_view LEGACY_ALGORITHM = "Ed";
constexpr std::string_view PREHASHED_ALGORITHM = "ED";

// The lines of a document; a CR before an LF belongs to the line end, and the final line end
// is optional (so "a\nb" and "a\nb\n" both have two lines).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Empty text gives no lines. A final LF ends the loop without adding an empty line, so
  // "a\r\nb\n" gives "a" and "b".
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A CR is removed only when an LF follows it, so in "a\r" at the end of the text the CR stays
    // part of the line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A Base64 line that decodes to exactly `size` bytes.
std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  // The exact length check is what keeps every later take() inside the decoded bytes.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

template <std::size_t N>
std::array<uint8_t, N> take(std::string_view bytes, std::size_t offset) {
  std::array<uint8_t, N> out;
  // offset + N must not exceed bytes.size(); callers guarantee this through decode_line's exact
  // size.
  std::memcpy(out.data(), bytes.data() + offset, N);
  return out;
}

struct MinisignKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519_verify(const Ed25519Key& public_key,
                    const std::array<uint8_t, 64>& signature, const uint8_t* message,
                    std::size_t message_size) {
  std::unique_ptr<EVP_PKEY, MinisignKeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  // Either allocation failing counts as a failed verification.
  if (key == nullptr || context == nullptr) return false;
  // OpenSSL's Ed25519 takes no separate digest type, so the type is null and the one-shot
  // EVP_DigestVerify receives the whole message.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message,
                          message_size) == 1;
}

std::optional<std::array<uint8_t, 64>> blake2b_512(std::string_view data) {
  std::array<uint8_t, 64> digest;
  unsigned int size = 0;
  // Success also requires exactly 64 bytes of output.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) !=
          1 ||
      size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // Exactly two lines are required; the text after the untrusted prefix is never examined.
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return std::nullopt;
  // 2 tag bytes, 8 key id bytes and 32 key bytes make 42 decoded bytes.
  const auto bytes = decode_line(lines[1], 2 + 8 + 32);
  if (!bytes || !bytes->starts_with(LEGACY_ALGORITHM)) return std::nullopt;
  // The key id is bytes 2 to 9 and the key is bytes 10 to 41.
  return MinisignPublicKey{take<8>(*bytes, 2), take<32>(*bytes, 10)};
}

std::optional<MinisignSignature> read_minisign_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX)) {
    return std::nullopt;
  }
  // 2 + 8 + 64 gives 74 bytes for the signature line, and the global line must decode to exactly
  // 64.
  const auto bytes = decode_line(lines[1], 2 + 8 + 64);
  const auto global = decode_line(lines[3], 64);
  if (!bytes || !global) return std::nullopt;

  MinisignSignature signature;
  // Legacy signatures are still read, so the check can report them as legacy_signature instead of
  // as unreadable.
  if (bytes->starts_with(PREHASHED_ALGORITHM)) {
    signature.algorithm = MinisignAlgorithm::prehashed;
  } else if (bytes->starts_with(LEGACY_ALGORITHM)) {
    signature.algorithm = MinisignAlgorithm::legacy;
  } else {
    return std::nullopt;
  }
  signature.key_id = take<8>(*bytes, 2);
  signature.signature = take<64>(*bytes, 10);
  // The comment is taken verbatim; split_lines has already removed any CR before the LF.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  signature.global_signature = take<64>(*global, 0);
  return signature;
}

MinisignCheck check_minisign_signature(const MinisignPublicKey& key,
                                       const MinisignSignature& signature,
                                       std::string_view data) {
  // A key id mismatch is reported before any cryptographic work.
  if (key.key_id != signature.key_id) return MinisignCheck::other_key;
  if (signature.algorithm != MinisignAlgorithm::prehashed) return MinisignCheck::legacy_signature;

  const auto digest = blake2b_512(data);
  if (!digest || !ed25519_verify(key.key, signature.signature, digest->data(), digest->size())) {
    return MinisignCheck::bad_signature;
  }

  // The covered message is the 64 signature bytes followed by the comment's bytes; a 10-character
  // comment gives 74 bytes.
  std::vector<uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(),
                 signature.trusted_comment.end());
  // This is reached only after the data signature has held, so bad_trusted_comment means the data
  // matched but the global signature failed.
  if (!ed25519_verify(key.key, signature.global_signature, covered.data(), covered.size())) {
    return MinisignCheck::bad_trusted_comment;
  }
  return MinisignCheck::valid;
}

}  // namespace velmoran::crypto
