#include "crypto/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace velmoran::crypto {
namespace {

const EVP_MD* evp_of(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::sha1: return EVP_sha1();
    case DigestAlgorithm::sha256: return EVP_sha256();
    case DigestAlgorithm::sha512: return EVP_sha512();
  }
  throw std::logic_error("unknown digest algorithm");
}

// OpenSSL fails these calls only when it cannot allocate: a broken invariant, not a player's
// problem.
void require(int ok) {
  if (ok != 1) throw std::runtime_error("OpenSSL digest operation failed");
}

}  // namespace

struct Digest::Context {
  EVP_MD_CTX* evp = nullptr;

  Context() : evp(EVP_MD_CTX_new()) {
    if (evp == nullptr) throw std::bad_alloc();
  }
  ~Context() { EVP_MD_CTX_free(evp); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

std::optional<DigestAlgorithm> digest_algorithm_named(std::string_view name) {
  if (name == "sha1") return DigestAlgorithm::sha1;
  if (name == "sha256") return DigestAlgorithm::sha256;
  if (name == "sha512") return DigestAlgorithm::sha512;
  return std::nullopt;
}

std::size_t digest_hex_length(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::sha1: return 40;
    case DigestAlgorithm::sha256: return 64;
    case DigestAlgorithm::sha512: return 128;
  }
  throw std::logic_error("unknown digest algorithm");
}

Digest::Digest(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()) {
  require(EVP_DigestInit_ex(context_->evp, evp_of(algorithm), nullptr));
}

Digest::Digest(const Digest& other) : context_(std::make_unique<Context>()) {
  require(EVP_MD_CTX_copy_ex(context_->evp, other.context_->evp));
}

Digest& Digest::operator=(const Digest& other) {
  if (this != &other) {
    auto copy = std::make_unique<Context>();
    require(EVP_MD_CTX_copy_ex(copy->evp, other.context_->evp));
    context_ = std::move(copy);
  }
  return *this;
}

Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(std::span<const char> bytes) {
  if (bytes.empty()) return;
  require(EVP_DigestUpdate(context_->evp, bytes.data(), bytes.size()));
}

std::string Digest::hex() const {
  // Finishing consumes a context, so finish a copy and keep this one open.
  Context finished;
  require(EVP_MD_CTX_copy_ex(finished.evp, context_->evp));
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(finished.evp, value, &length));
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(std::size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += DIGITS[value[i] >> 4];
    text += DIGITS[value[i] & 0x0f];
  }
  return text;
}

std::array<unsigned char, 16> md5(std::string_view bytes) {
  std::array<unsigned char, 16> out{};
  unsigned int length = 0;
  require(EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_md5(), nullptr));
  if (length != out.size()) throw std::logic_error("MD5 digest of an unexpected length");
  return out;
}

}  // namespace velmoran::crypto
