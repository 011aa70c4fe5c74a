/*
 * Builds and checks the 83-byte document of a per-launch Ed25519 key. generate takes a fresh pair,
 * write_document places the fixed header, the seed, the public-key tag and the public key at
 * offsets derived from the header's size, and read_login_key_document reads that document back
 * before the public key's Base64 text is taken from it. A move copies the document and wipes the
 * source, and the destructor wipes the key's own document, so the private bytes are cleared
 * wherever a LoginKey lets go of them.
 */
#include "auth/login_key.h"

#include <algorithm>
#include <string_view>

#include "common/base64.h"

namespace velmoran::auth {
namespace {

// OneAsymmetricKey, version 1 (the one with the public key), for Ed25519 (OID 1.3.101.112):
//   30 51                      SEQUENCE, 81 bytes
//     02 01 01                 INTEGER 1
//     30 05 06 03 2b 65 70     AlgorithmIdentifier, no parameters
//     04 22 04 20 <32 bytes>   privateKey: OCTET STRING holding the seed as an OCTET STRING
//     81 21 00 <32 bytes>      [1] publicKey: BIT STRING, no unused bits
constexpr std::array<unsigned char, 16> HEAD = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                                0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::array<unsigned char, 3> PUBLIC_KEY_TAG = {0x81, 0x21, 0x00};

// With a 16-byte header and 32-byte key halves, the seed sits at 16, the tag at 48 and the public
// key at 51, and 51 + 32 = 83 is checked at compile time.
constexpr std::size_t SEED_OFFSET = HEAD.size();
constexpr std::size_t PUBLIC_KEY_TAG_OFFSET = SEED_OFFSET + crypto::ED25519_KEY_BYTES;
constexpr std::size_t PUBLIC_KEY_OFFSET = PUBLIC_KEY_TAG_OFFSET + PUBLIC_KEY_TAG.size();
static_assert(PUBLIC_KEY_OFFSET + crypto::ED25519_KEY_BYTES == LOGIN_KEY_DOCUMENT_BYTES);

void write_document(const crypto::Ed25519KeyPair& keys,
                    std::span<unsigned char, LOGIN_KEY_DOCUMENT_BYTES> out) {
  std::ranges::copy(HEAD, out.begin());
  std::ranges::copy(keys.seed, out.begin() + SEED_OFFSET);
  std::ranges::copy(PUBLIC_KEY_TAG, out.begin() + PUBLIC_KEY_TAG_OFFSET);
  std::ranges::copy(keys.public_key, out.begin() + PUBLIC_KEY_OFFSET);
}

std::string_view as_chars(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<crypto::Ed25519KeyPair> read_login_key_document(
    std::span<const unsigned char> document) {
  // The size is checked first, so every subspan taken afterwards lies inside the document.
  if (document.size() != LOGIN_KEY_DOCUMENT_BYTES ||
      !std::ranges::equal(document.first(HEAD.size()), HEAD) ||
      !std::ranges::equal(document.subspan(PUBLIC_KEY_TAG_OFFSET, PUBLIC_KEY_TAG.size()),
                          PUBLIC_KEY_TAG)) {
    return std::nullopt;
  }
  crypto::Ed25519KeyPair keys;
  std::ranges::copy(document.subspan(SEED_OFFSET, crypto::ED25519_KEY_BYTES), keys.seed.begin());
  std::ranges::copy(document.subspan(PUBLIC_KEY_OFFSET, crypto::ED25519_KEY_BYTES),
                    keys.public_key.begin());
  // A seed and public key that do not belong together are refused even when every fixed byte
  // matches.
  const auto derived = crypto::ed25519_public_key_of(keys.seed);
  if (!derived || *derived != keys.public_key) return std::nullopt;
  return keys;
}

Result<LoginKey> LoginKey::generate() {
  const auto keys = crypto::generate_ed25519_key_pair();
  if (!keys) return fail("Не удалось создать ключ входа.");
  LoginKey key;
  write_document(*keys, key.document_);

  // Reading the document back proves that what the game receives is a whole, consistent key.
  const auto read_back = read_login_key_document(key.document_);
  if (!read_back) return fail("Ошибка ключа входа.");
  // The text comes from the read-back pair, so the key the site certifies is exactly the one
  // inside the document the game receives.
  key.public_key_text_ = base64_encode(as_chars(read_back->public_key));
  return key;
}

LoginKey::LoginKey(LoginKey&& other) noexcept
    : document_(other.document_), public_key_text_(std::move(other.public_key_text_)) {
  crypto::wipe(other.document_);
}

LoginKey& LoginKey::operator=(LoginKey&& other) noexcept {
  // Without this check a self-move would wipe the object's own document.
  if (this != &other) {
    document_ = other.document_;
    public_key_text_ = std::move(other.public_key_text_);
    crypto::wipe(other.document_);
  }
  return *this;
}

LoginKey::~LoginKey() { crypto::wipe(document_); }

// The returned string is an ordinary copy that no destructor here wipes.
std::string LoginKey::private_key_text() const { return base64_encode(as_chars(document_)); }

}  // namespace velmoran::auth
