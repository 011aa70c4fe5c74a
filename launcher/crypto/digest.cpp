/*
 * Computes SHA-1, SHA-256 or SHA-512 digests piece by piece through an OpenSSL EVP digest context,
 * which sits behind a pointer to a private Context. Context does not throw on an OpenSSL failure:
 * it sets a flag that stays set, and each later step checks the flag and skips OpenSSL, so the
 * failure shows up as an empty hex(). Copies duplicate the running OpenSSL state, so two copies
 * can hash different continuations. hex() finishes a copy, which leaves the original open for more
 * bytes.
 */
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
  // Reached only when the enum holds a value outside its three named members.
  throw std::logic_error("unknown digest algorithm");
}

}  // namespace

struct Digest::Context {
  EVP_MD_CTX* evp = EVP_MD_CTX_new();
  // A failed allocation marks the context failed from the start, so no later step passes a null
  // context to OpenSSL.
  bool failed = evp == nullptr;

  Context() = default;
  ~Context() { EVP_MD_CTX_free(evp); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Records the outcome of an OpenSSL call; after a failure nothing more is tried.
  void require(int ok) {
    if (ok != 1) failed = true;
  }
  void copy_from(const Context& other) {
    // A failed source makes the copy failed without calling OpenSSL.
    failed = failed || other.failed;
    if (!failed) require(EVP_MD_CTX_copy_ex(evp, other.evp));
  }
};

std::optional<DigestAlgorithm> digest_algorithm_named(std::string_view name) {
  if (name == "sha1") return DigestAlgorithm::sha1;
  if (name == "sha256") return DigestAlgorithm::sha256;
  if (name == "sha512") return DigestAlgorithm::sha512;
  return std::nullopt;
}

std::size_t digest_hex_length(DigestAlgorithm algorithm) {
  switch (algorithm) {
    // Two hex characters per byte, from digests of 20, 32 and 64 bytes.
    case DigestAlgorithm::sha1: return 40;
    case DigestAlgorithm::sha256: return 64;
    case DigestAlgorithm::sha512: return 128;
  }
  throw std::logic_error("unknown digest algorithm");
}

Digest::Digest(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()) {
  if (!context_->failed) {
    context_->require(EVP_DigestInit_ex(context_->evp, evp_of(algorithm), nullptr));
  }
}

// If the new context cannot be allocated or the copy fails, the copy is marked failed instead of
// throwing.
Digest::Digest(const Digest& other) : context_(std::make_unique<Context>()) {
  context_->copy_from(*other.context_);
}

Digest& Digest::operator=(const Digest& other) {
  if (this != &other) {
    // The replacement is fully built before the unique_ptr assignment frees the old context.
    auto copy = std::make_unique<Context>();
    copy->copy_from(*other.context_);
    context_ = std::move(copy);
  }
  return *this;
}

Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(std::span<const char> bytes) {
  // Empty input makes no OpenSSL call, and after a failure the bytes are ignored.
  if (bytes.empty() || context_->failed) return;
  context_->require(EVP_DigestUpdate(context_->evp, bytes.data(), bytes.size()));
}

std::optional<std::string> Digest::hex() const {
  // Finishing consumes a context, so finish a copy and keep this one open.
  Context finished;
  finished.copy_from(*context_);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_DigestFinal_ex sets length to the digest's byte count, at most EVP_MAX_MD_SIZE.
  if (!finished.failed) finished.require(EVP_DigestFinal_ex(finished.evp, value, &length));
  if (finished.failed) return std::nullopt;
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(std::size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: the byte 0xa7 gives 'a' and then '7'.
    text += DIGITS[value[i] >> 4];
    text += DIGITS[value[i] & 0x0f];
  }
  return text;
}

}  // namespace velmoran::crypto
