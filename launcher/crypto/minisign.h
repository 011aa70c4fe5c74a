// Minisign public keys and signatures: reading the two text documents of the published format
// and checking a signature with OpenSSL (Ed25519, BLAKE2b-512). Only prehashed signatures are
// checked; the legacy form, which signs the file itself, is refused.
// Pure functions and plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/ed25519_key.h"

namespace velmoran::crypto {

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id;
  Ed25519Key key;  // raw public key
};

enum class MinisignAlgorithm {
  legacy,     // "Ed": Ed25519 over the file's bytes
  prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the file's bytes
};

struct MinisignSignature {
  MinisignAlgorithm algorithm;
  MinisignKeyId key_id;
  std::array<uint8_t, 64> signature;
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature;  // over signature followed by trusted_comment
};

// A public key file: "untrusted comment: ..." and the key line (Base64 of "Ed", key id, key).
// Lines end with LF or CR LF; the last line end may be missing. Nothing else is accepted.
std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view text);

// A signature file: "untrusted comment: ...", the signature line (Base64 of the algorithm, key
// id and signature), "trusted comment: ..." and the global signature line (Base64). Same line
// rules as the key file.
std::optional<MinisignSignature> read_minisign_signature(std::string_view text);

enum class MinisignCheck {
  valid,
  other_key,            // key ids differ
  legacy_signature,     // refused whatever it signs
  bad_signature,        // the data do not match
  bad_trusted_comment,  // the global signature does not hold
};

// Checks, in this order: key ids, algorithm, the signature over the digest of `data`, the
// global signature over the signature and its trusted comment.
MinisignCheck check_minisign_signature(const MinisignPublicKey& key,
                                       const MinisignSignature& signature, std::string_view data);

}  // namespace velmoran::crypto
