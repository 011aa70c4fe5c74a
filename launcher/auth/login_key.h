// The per-launch key with which the game signs in: a fresh Ed25519 pair whose public half the
// site certifies and whose PKCS#8 document (the form that carries the public key, 83 bytes) the
// game receives. The document is laid out here byte by byte because OpenSSL 3.0 neither writes
// nor reads that form.
//
// A LoginKey belongs to the one launch that made it: it is never copied, logged or written to
// disk, and its document is wiped when the key is destroyed. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "crypto/ed25519_key.h"

namespace velmoran::auth {

inline constexpr std::size_t LOGIN_KEY_DOCUMENT_BYTES = 83;

// Reads a document back into its key pair. Every byte outside the seed and the public key must
// be exactly the fixed layout, and the public key must be the one that belongs to the seed.
std::optional<crypto::Ed25519KeyPair> read_login_key_document(
    std::span<const unsigned char> document);

class LoginKey {
 public:
  // A new key from the system's random source, its document built and read back once.
  // Fails with "Не удалось создать ключ входа." when no key can be made and with
  // "Ошибка ключа входа." when the document does not read back.
  static Result<LoginKey> generate();

  LoginKey(LoginKey&& other) noexcept;
  LoginKey& operator=(LoginKey&& other) noexcept;
  LoginKey(const LoginKey&) = delete;
  LoginKey& operator=(const LoginKey&) = delete;
  ~LoginKey();

  // The 32-byte public key in standard Base64 with padding: 44 characters, what the site
  // certifies.
  const std::string& public_key_text() const { return public_key_text_; }

  // The whole document in the same Base64: 112 characters, what the game receives. The caller
  // owns this copy of the private key.
  std::string private_key_text() const;

 private:
  LoginKey() = default;

  std::array<unsigned char, LOGIN_KEY_DOCUMENT_BYTES> document_{};
  std::string public_key_text_;
};

}  // namespace velmoran::auth
