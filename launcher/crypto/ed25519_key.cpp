/*
 * Makes Ed25519 key pairs and derives a public key from a seed through OpenSSL's EVP_PKEY
 * interface, copying the raw 32-byte forms into std::array values. unique_ptr with custom deleters
 * holds each OpenSSL object, so every early return frees it. Moving a key pair, or destroying it,
 * clears its seed with OPENSSL_cleanse, so the seed stays only in the destination.
 */
#include "crypto/ed25519_key.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace velmoran::crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

// Copies one raw key of exactly 32 bytes out of an OpenSSL key.
template <class Getter>
bool copy_raw_key(const EVP_PKEY* key, Getter getter, Ed25519Key& out) {
  std::size_t length = out.size();
  // length goes in as the 32-byte capacity and comes back as the count OpenSSL wrote; success
  // needs return value 1 and exactly 32 bytes.
  return getter(key, out.data(), &length) == 1 && length == out.size();
}

}  // namespace

void wipe(std::span<unsigned char> bytes) {
  // An empty span makes no call.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

Ed25519KeyPair::Ed25519KeyPair(Ed25519KeyPair&& other) noexcept
    : seed(other.seed), public_key(other.public_key) {
  // Only the seed is cleared; the source keeps its public key.
  wipe(other.seed);
}

Ed25519KeyPair& Ed25519KeyPair::operator=(Ed25519KeyPair&& other) noexcept {
  if (this != &other) {
    seed = other.seed;
    public_key = other.public_key;
    // The assignment overwrites this pair's old seed, so that seed needs no separate wipe.
    // Self-move is skipped because the wipe would destroy the only copy.
    wipe(other.seed);
  }
  return *this;
}

Ed25519KeyPair::~Ed25519KeyPair() { wipe(seed); }

std::optional<Ed25519KeyPair> generate_ed25519_key_pair() {
  // The default context draws from OpenSSL's DRBG, which is seeded from the operating system.
  PkeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1) return std::nullopt;
  EVP_PKEY* generated = nullptr;
  // Once keygen succeeds, the key below owns the result, so every return after it frees the key.
  if (EVP_PKEY_keygen(context.get(), &generated) != 1) return std::nullopt;
  const Pkey key(generated);  // freed with its private half cleared by OpenSSL

  Ed25519KeyPair pair;
  if (!copy_raw_key(key.get(), EVP_PKEY_get_raw_private_key, pair.seed) ||
      !copy_raw_key(key.get(), EVP_PKEY_get_raw_public_key, pair.public_key)) {
    // Any seed bytes already copied are wiped by the pair's destructor on this return.
    return std::nullopt;
  }
  return pair;
}

std::optional<Ed25519Key> ed25519_public_key_of(
    std::span<const unsigned char, ED25519_KEY_BYTES> seed) {
  // The span's fixed extent means seed.size() is always 32.
  const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return std::nullopt;
  Ed25519Key public_key{};
  if (!copy_raw_key(key.get(), EVP_PKEY_get_raw_public_key, public_key)) return std::nullopt;
  return public_key;
}

}  // namespace velmoran::crypto
