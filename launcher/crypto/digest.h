// Message digests of build files through OpenSSL's EVP interface, fed piece by piece so that a
// download's digest is ready when its last byte has been written. A Digest belongs to one
// thread at a time; copies are independent. OpenSSL fails only when it runs out of memory; such
// a failure is kept and reported by hex(), never thrown (digests run on worker threads).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmoran::crypto {

enum class DigestAlgorithm { sha1, sha256, sha512 };

// "sha1", "sha256" or "sha512", compared byte for byte (so "SHA1" is not a name).
std::optional<DigestAlgorithm> digest_algorithm_named(std::string_view name);

// Lower-case hexadecimal characters of a finished digest: 40, 64 or 128.
std::size_t digest_hex_length(DigestAlgorithm algorithm);

class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  Digest(const Digest& other);
  Digest& operator=(const Digest& other);
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  void update(std::span<const char> bytes);
  void update(std::string_view bytes) { update(std::span<const char>(bytes.data(), bytes.size())); }

  // The digest of everything fed so far, in lower-case hexadecimal, high digit first; none when
  // any step of OpenSSL failed. The state is left as it was, so more bytes may follow.
  std::optional<std::string> hex() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace velmoran::crypto
