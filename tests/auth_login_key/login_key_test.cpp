// The game's sign-in key: the exact bytes of its PKCS#8 document, that the document is a usable
// Ed25519 key (OpenSSL signs with its seed, the Base64 public key verifies), that the checker
// refuses every altered document, and that each launch gets a key of its own.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "auth/login_key.h"
#include "child_process.h"
#include "common/base64.h"
#include "temp_dir.h"

namespace velmoran::auth {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the characters byte for byte, so base64_decode's string result can be compared with the
// Bytes constants.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads the text two hex digits at a time; the i + 1 < size bound drops a lone trailing digit, and
// std::stoi throws on a pair that is not hexadecimal.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(
        static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The well-known first Ed25519 test key (seed and public key) and its document built by hand
// from the layout the game expects.
const Bytes KNOWN_SEED =
    from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const Bytes KNOWN_PUBLIC =
    from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// 16 header bytes, the 32-byte seed, the 3-byte "812100" tag and the 32-byte public key make 83
// bytes, the size a generated document must have; so the seed sits at offsets 16 to 48 and the
// public key starts at 51.
const Bytes KNOWN_DOCUMENT = concat(
    {from_hex("3051020101300506032b657004220420"), KNOWN_SEED, from_hex("812100"), KNOWN_PUBLIC});

// On a decode failure it records a non-fatal failure and returns empty bytes, so the caller's test
// goes on.
Bytes document_of(const LoginKey& key) {
  const auto decoded = base64_decode(key.private_key_text());
  EXPECT_TRUE(decoded.has_value());
  return bytes_of(decoded.value_or(""));
}

// Throws instead of asserting, because it returns a value; gtest counts the exception as a failure
// of the test that called it.
LoginKey fresh_key() {
  auto key = LoginKey::generate();
  if (!key) throw std::runtime_error(key.error());
  return std::move(*key);
}

// Deleters for std::unique_ptr, so each OpenSSL object is freed on every path out of sign() and
// verifies(), the throwing one included.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// Ed25519 signs the whole message in one EVP_DigestSign call and takes no separate digest, hence
// the null digest in the init call; the signature is always 64 bytes.
Bytes sign(const Bytes& seed, std::string_view message) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  MdContext context(EVP_MD_CTX_new());
  Bytes signature(64);
  std::size_t length = signature.size();
  if (!key || !context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("OpenSSL could not sign with the seed");
  }
  return signature;
}

// Answers false both when the signature does not match and when any OpenSSL setup step fails.
bool verifies(const Bytes& public_key, std::string_view message, const Bytes& signature) {
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdContext context(EVP_MD_CTX_new());
  return key && context &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

TEST(LoginKeyDocument, FreshDocumentHasTheFixedLayoutAndEndsWithThePublicKey) {
  const LoginKey key = fresh_key();
  const Bytes document = document_of(key);
  // 83 bytes: the 2-byte SEQUENCE header plus the 81 it announces.
  ASSERT_EQ(document.size(), 83u);

  struct Row {
    std::size_t offset;
    std::string_view hex;
    const char* meaning;
  };
  const Row rows[] = {
      {0, "3051", "SEQUENCE of 81 bytes"},
      {2, "020101", "INTEGER version 1"},
      {5, "300506032b6570", "AlgorithmIdentifier Ed25519"},
      {12, "04220420", "OCTET STRING in OCTET STRING"},
      {48, "812100", "[1] BIT STRING of 33 bytes"},
  };
  for (const auto& row : rows) {
    const Bytes expected = from_hex(row.hex);
    EXPECT_EQ(Bytes(document.begin() + static_cast<std::ptrdiff_t>(row.offset),
                    document.begin() + static_cast<std::ptrdiff_t>(row.offset + expected.size())),
              expected)
        << row.meaning;
  }

  const auto public_key = base64_decode(key.public_key_text());
  ASSERT_TRUE(public_key.has_value());
  // From offset 51, after the "812100" tag, the remaining 32 bytes must equal the decoded public
  // key text.
  EXPECT_EQ(Bytes(document.begin() + 51, document.end()), bytes_of(*public_key));

  // Base64 of 32 bytes is 11 groups of four characters, 44, with one '=' for the two bytes left
  // over; 83 bytes likewise give 28 groups, 112 characters, with one '='.
  EXPECT_EQ(key.public_key_text().size(), 44u);
  EXPECT_TRUE(key.public_key_text().ends_with("="));
  EXPECT_EQ(key.private_key_text().size(), 112u);
  EXPECT_TRUE(key.private_key_text().ends_with("="));
}

TEST(LoginKeyDocument, SeedInTheDocumentSignsWhatThePublicKeyVerifies) {
  const LoginKey key = fresh_key();
  const Bytes document = document_of(key);
  // The seed is the 32 bytes after the 16-byte header, inside the nested OCTET STRING.
  const Bytes seed(document.begin() + 16, document.begin() + 48);
  const Bytes public_key = bytes_of(base64_decode(key.public_key_text()).value_or(""));

  const std::string message = "velmoran game sign-in";
  const Bytes signature = sign(seed, message);
  EXPECT_TRUE(verifies(public_key, message, signature));
  // Appending one character must make verification fail, so a true result above is not one that
  // verifies anything.
  EXPECT_FALSE(verifies(public_key, message + ".", signature));
}

TEST(LoginKeyDocument, KnownKeyReadsBackAndIsWellFormedDer) {
  const auto keys = read_login_key_document(KNOWN_DOCUMENT);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(Bytes(keys->seed.begin(), keys->seed.end()), KNOWN_SEED);
  EXPECT_EQ(Bytes(keys->public_key.begin(), keys->public_key.end()), KNOWN_PUBLIC);

  // An independent DER parser sees the same structure (a published test key, not a secret).
  test::TempDir folder;
  // The document goes to a file because the openssl command reads its input from a path.
  test::write_file(folder / "key.der", std::string(KNOWN_DOCUMENT.begin(), KNOWN_DOCUMENT.end()));
  test::ChildOptions options;
  options.arguments = {"openssl", "asn1parse", "-inform",
                       "DER",     "-in",       (folder / "key.der").string()};
  options.environment = test::base_environment();
  const auto parsed = test::run_child("/usr/bin/openssl", options);
  ASSERT_EQ(parsed.exit_status, 0) << parsed.err;
  // Each expected line gives the offset, depth, header length and content length that asn1parse
  // prints; the check searches for each line anywhere in the output, so their order is not tested.
  for (const char* line :
       {"0:d=0  hl=2 l=  81 cons: SEQUENCE", "2:d=1  hl=2 l=   1 prim: INTEGER           :01",
        "7:d=2  hl=2 l=   3 prim: OBJECT            :ED25519",
        "12:d=1  hl=2 l=  34 prim: OCTET STRING", "48:d=1  hl=2 l=  33 prim: cont [ 1 ]"}) {
    EXPECT_NE(parsed.out.find(line), std::string::npos) << line << "\n" << parsed.out;
  }
}

TEST(LoginKeyDocument, CheckerRefusesEveryAlteredDocument) {
  const Bytes document = document_of(fresh_key());
  ASSERT_TRUE(read_login_key_document(document).has_value());

  // One flipped bit anywhere: in the fixed bytes it breaks the layout, in the seed or the public
  // key the two halves no longer belong together.
  for (std::size_t i = 0; i < document.size(); ++i) {
    // Both the lowest and the highest bit of every byte are flipped, 166 altered documents in all.
    for (const int bit : {0x01, 0x80}) {
      Bytes altered = document;
      altered[i] = static_cast<unsigned char>(altered[i] ^ bit);
      EXPECT_FALSE(read_login_key_document(altered).has_value()) << "byte " << i << " bit " << bit;
    }
  }

  // Only bytes 51 onward of this second document are used, as a public key that does not match the
  // first seed.
  const Bytes other_public = document_of(fresh_key());
  struct Row {
    const char* what;
    Bytes bytes;
  };
  const Row rows[] = {
      {"empty", {}},
      {"one byte short", Bytes(document.begin(), document.end() - 1)},
      {"one byte more", concat({document, {0x00}})},
      {"the 48-byte form without the public key",
       concat({from_hex("302e020100300506032b657004220420"),
               Bytes(document.begin() + 16, document.begin() + 48)})},
      {"version 0 with the public key",
       [&] {
         Bytes b = document;
         // Offset 4 is the value byte of "020101", the version INTEGER, which must not be 0 when a
         // public key follows.
         b[4] = 0x00;
         return b;
       }()},
      {"another key's public half", concat({Bytes(document.begin(), document.begin() + 51),
                                            Bytes(other_public.begin() + 51, other_public.end())})},
  };
  for (const auto& row : rows) {
    EXPECT_FALSE(read_login_key_document(row.bytes).has_value()) << row.what;
  }
}

// The sets drop duplicates, so a size of 16 means all 16 keys and all 16 seeds differ.
TEST(LoginKeyDocument, EveryKeyIsFresh) {
  std::set<std::string> public_keys;
  std::set<Bytes> seeds;
  for (int i = 0; i < 16; ++i) {
    const LoginKey key = fresh_key();
    const Bytes document = document_of(key);
    public_keys.insert(key.public_key_text());
    seeds.insert(Bytes(document.begin() + 16, document.begin() + 48));
  }
  EXPECT_EQ(public_keys.size(), 16u);
  EXPECT_EQ(seeds.size(), 16u);
}

}  // namespace
}  // namespace velmoran::auth
