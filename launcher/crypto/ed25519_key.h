// Ed25519 keys through OpenSSL, in their raw 32-byte forms: a fresh pair drawn from the system's
// random source, and the public key that belongs to a given seed. OpenSSL 3.0 writes only the
// PKCS#8 form without the public key, so callers that need the fuller document build it from
// these raw forms themselves. Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace velmoran::crypto {

inline constexpr std::size_t ED25519_KEY_BYTES = 32;
using Ed25519Key = std::array<unsigned char, ED25519_KEY_BYTES>;

// Overwrites bytes in a way the compiler may not drop (for key material about to be released).
void wipe(std::span<unsigned char> bytes);

// A private seed and the public key that belongs to it. The seed is wiped when the pair is
// destroyed or moved from; copies are not allowed, so the seed lives in one place at a time.
struct Ed25519KeyPair {
  Ed25519Key seed{};
  Ed25519Key public_key{};

  Ed25519KeyPair() = default;
  Ed25519KeyPair(Ed25519KeyPair&& other) noexcept;
  Ed25519KeyPair& operator=(Ed25519KeyPair&& other) noexcept;
  Ed25519KeyPair(const Ed25519KeyPair&) = delete;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = delete;
  ~Ed25519KeyPair();
};

// A new key pair; none when OpenSSL cannot draw random bytes or make the key.
std::optional<Ed25519KeyPair> generate_ed25519_key_pair();

// The public key of a seed; none when OpenSSL refuses the seed.
std::optional<Ed25519Key> ed25519_public_key_of(
    std::span<const unsigned char, ED25519_KEY_BYTES> seed);

}  // namespace velmoran::crypto
