// The build manifest's signature check, with keys and signatures made by the real minisign
// program and the launcher's own configuration text carrying the test key.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.h"
#include "game/build_signature.h"
#include "common/app_config.h"
#include "main/build_config.h"
#include "minisign_tool.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

// The exact verdict texts. Rows expect one of them, or an empty string for acceptance.
const std::string SIGNATURE_NOT_TEXT = "Ошибка подписи сборки.";
const std::string CONFIG_NOT_JSON = "Ошибка ключа сборки.";
const std::string NO_KEY = "Нет ключа сборки.";
const std::string BAD_KEY = "Некорректный ключ сборки.";
const std::string BAD_SIGNATURE = "Некорректная подпись сборки.";
const std::string NOT_VERIFIED = "Подпись сборки не прошла проверку.";

// The shipped configuration text with its updater key replaced by `key`.
std::string config_with_key(std::string_view key) {
  // The shipped configuration text, so that every row goes through the same JSON reading as the
  // launcher.
  std::string text(main::build_config().config_text);
  // value() throws if the shipped text has no readable updater key, and the test then ends before
  // any row runs.
  const std::string shipped = read_updater_pubkey(main::build_config().config_text).value();
  const auto at = text.find(shipped);
  // The key must occur exactly once. A second copy could sit somewhere other than the updater's
  // field, and replacing the wrong one would test the wrong thing.
  if (at == std::string::npos || text.find(shipped, at + 1) != std::string::npos) {
    throw std::logic_error("the configuration text must hold the updater key exactly once");
  }
  return text.replace(at, shipped.size(), key);
}

// Splits on '\n' only, so a trailing '\r' stays in its line. A final line break adds no empty
// line: "a\nb" and "a\nb\n" both give {"a", "b"}, and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Every line gets its own '\n', so joined(lines_of(x)) gives x back only when x ended with a line
// break.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A minisign document with line `index` replaced by `change(line)`.
std::string with_line(const std::string& document, std::size_t index,
                      const std::function<std::string(std::string)>& change) {
  // at() throws for an index past the last line instead of writing past the end.
  auto lines = lines_of(document);
  lines.at(index) = change(lines.at(index));
  return joined(lines);
}

// A minisign document whose Base64 line `index` carries `change(decoded bytes)`.
std::string with_line_bytes(const std::string& document, std::size_t index,
                            const std::function<void(std::string&)>& change) {
  // The line is decoded, changed and encoded again. value() throws if the line is not Base64, so
  // only the signature line and the global signature line can be changed this way.
  return with_line(document, index, [&](std::string line) {
    auto bytes = base64_decode(line).value();
    change(bytes);
    return base64_encode(bytes);
  });
}

// Keys and signatures are made once for the whole suite by running minisign. Every test only reads
// them through keys().
class BuildSignature : public ::testing::Test {
 protected:
  struct Keys {
    test::TempDir folder;
    test::MinisignTestKey signer;
    test::MinisignTestKey other;
    std::string manifest;
    std::string prehashed;  // minisign documents, before the Base64 of the site's .sig body
    std::string legacy;
    std::string by_other_key;
  };

  static void SetUpTestSuite() {
    // keys() dereferences this pointer, so it is valid only between SetUpTestSuite and
    // TearDownTestSuite.
    keys_ = std::make_unique<Keys>();
    Keys& k = *keys_;
    k.signer = test::make_minisign_key(k.folder.path(), "signer");
    k.other = test::make_minisign_key(k.folder.path(), "other");
    k.manifest = "{\n  \"schema\": 1,\n  \"id\": \"минимаркет\",\n  \"version\": \"2.3.0\"\n}\n";
    const auto file = k.folder / "manifest.json";
    test::write_file(file, k.manifest);
    // The default signature, which the rows treat as prehashed, with a trusted comment of its own.
    // Next come a legacy one with an empty trusted comment, then one by the second key.
    k.prehashed = test::minisign_sign(k.signer, file, {.trusted_comment = "build 2.3.0"});
    k.legacy = test::minisign_sign(k.signer, file, {.legacy = true, .trusted_comment = ""});
    k.by_other_key = test::minisign_sign(k.other, file);
  }
  // Destroying Keys also destroys the TempDir that holds the key and signature files.
  static void TearDownTestSuite() { keys_.reset(); }

  static const Keys& keys() { return *keys_; }

 private:
  static inline std::unique_ptr<Keys> keys_;
};

TEST_F(BuildSignature, SignatureDocuments) {
  const auto& k = keys();
  const std::string config = config_with_key(k.signer.public_key_base64);
  const std::string good = base64_encode(k.prehashed);
  // A minisign public key decodes to a two-byte algorithm name followed by an eight-byte key id.
  // Bytes 2 to 9 of the other key are that id, to be written over the signer's id in a signature
  // line.
  const auto other_key_id = base64_decode(lines_of(k.other.public_file_text)[1])->substr(2, 8);
  const auto prehashed_lines = lines_of(k.prehashed);
  // The untrusted comment is signed by nothing, so it can be lengthened until the Base64 of
  // the document needs padding.
  std::string padded;
  for (std::string comment_tail; !padded.ends_with('='); comment_tail += 'x') {
    padded = base64_encode(
        with_line(k.prehashed, 0, [&](std::string line) { return line + comment_tail; }));
  }
  // Overwrites the first two decoded bytes of a line, its algorithm name.
  const auto set_algorithm = [](const char* name) {
    return [name](std::string& bytes) { bytes.replace(0, 2, name); };
  };

  struct Row {
    const char* what;
    std::string manifest;
    std::string signature;  // the .sig body as the site serves it
    std::string expected;   // empty: accepted
  };
  const Row rows[] = {
      {"prehashed signature", k.manifest, good, ""},
      {"final line break", k.manifest, good + "\n", ""},
      {"blanks at both ends", k.manifest, " \t\r\n" + good + "\r\n ", ""},
      {"Unicode blanks at both ends", k.manifest, "\u3000\u2028" + good + "\u00a0", ""},
      {"other untrusted comment, padded Base64", k.manifest, padded, ""},

      {"legacy signature", k.manifest, base64_encode(k.legacy), NOT_VERIFIED},
      {"signature by another key", k.manifest, base64_encode(k.by_other_key), NOT_VERIFIED},
      {"good signature naming another key id", k.manifest,
       base64_encode(with_line_bytes(k.prehashed, 1,
                                     [&](std::string& b) { b.replace(2, 8, other_key_id); })),
       NOT_VERIFIED},
      {"prehashed signature marked legacy", k.manifest,
       base64_encode(with_line_bytes(k.prehashed, 1, set_algorithm("Ed"))), NOT_VERIFIED},
      {"legacy signature marked prehashed", k.manifest,
       base64_encode(with_line_bytes(k.legacy, 1, set_algorithm("ED"))), NOT_VERIFIED},
      {"manifest with one byte changed", std::string(k.manifest).replace(5, 1, "S"), good,
       NOT_VERIFIED},
      {"manifest with a line break more", k.manifest + "\n", good, NOT_VERIFIED},
      {"manifest without its last line break", k.manifest.substr(0, k.manifest.size() - 1),
       good, NOT_VERIFIED},
      {"changed trusted comment", k.manifest,
       base64_encode(with_line(k.prehashed, 2, [](std::string) {
         // The "trusted comment: " prefix is kept, so the document's shape passes and only the
         // signature check fails.
         return std::string("trusted comment: build 2.3.1");
       })),
       NOT_VERIFIED},
      {"changed global signature", k.manifest,
       base64_encode(with_line_bytes(k.prehashed, 3, [](std::string& b) { b[0] ^= 1; })),
       NOT_VERIFIED},

      {"not Base64", k.manifest, "@@@@" + good, BAD_SIGNATURE},
      {"Base64 with a blank inside", k.manifest,
       good.substr(0, 40) + " " + good.substr(40), BAD_SIGNATURE},
      {"Base64 with stray bits", k.manifest, "QR==", BAD_SIGNATURE},
      {"Base64 without its padding", k.manifest, padded.substr(0, padded.find('=')),
       BAD_SIGNATURE},
      {"empty body", k.manifest, "", BAD_SIGNATURE},
      {"only blanks", k.manifest, " \r\n", BAD_SIGNATURE},
      {"decodes to bytes that are not UTF-8", k.manifest, base64_encode("\xff\xfe"),
       BAD_SIGNATURE},
      {"raw minisign file instead of Base64", k.manifest, k.prehashed, BAD_SIGNATURE},
      {"without the global signature line", k.manifest,
       base64_encode(joined({prehashed_lines.begin(), prehashed_lines.begin() + 3})),
       BAD_SIGNATURE},
      {"with a fifth line", k.manifest, base64_encode(k.prehashed + "extra\n"), BAD_SIGNATURE},
      {"untrusted comment without its prefix", k.manifest,
       base64_encode(with_line(k.prehashed, 0, [](std::string l) { return l.substr(2); })),
       BAD_SIGNATURE},
      {"trusted comment without its prefix", k.manifest,
       base64_encode(with_line(k.prehashed, 2, [](std::string l) { return "x" + l.substr(1); })),
       BAD_SIGNATURE},
      {"signature line a byte short", k.manifest,
       base64_encode(with_line_bytes(k.prehashed, 1, [](std::string& b) { b.pop_back(); })),
       BAD_SIGNATURE},
      {"unknown algorithm", k.manifest,
       base64_encode(with_line_bytes(k.prehashed, 1, set_algorithm("XD"))), BAD_SIGNATURE},
      {"public key file instead of a signature", k.manifest, k.signer.public_key_base64,
       BAD_SIGNATURE},

      {"body that is not UTF-8", k.manifest, good + "\xc3", SIGNATURE_NOT_TEXT},
  };
  // The manifest, the signature and the signer's configuration vary by row. An accepted verdict is
  // turned into an empty string so that one column holds both outcomes.
  for (const auto& row : rows) {
    const auto verdict = verify_build_signature(row.manifest, row.signature, config);
    EXPECT_EQ(verdict ? std::string() : verdict.error(), row.expected) << row.what;
  }
}

TEST_F(BuildSignature, KeyFromTheConfigurationText) {
  const auto& k = keys();
  const std::string good = base64_encode(k.prehashed);
  const std::string key = k.signer.public_key_base64;
  // Rows read the configured key as the Base64 of a whole two-line minisign public key file.
  // key_file builds such a key from any text.
  const auto key_file = [&](const std::string& text) { return config_with_key(base64_encode(text)); };
  // The file's comment line and its Base64 key line.
  const auto key_lines = lines_of(k.signer.public_file_text);
  const std::string config = config_with_key(key);

  struct Row {
    const char* what;
    std::string config;
    std::string signature;
    std::string expected;
  };
  const Row rows[] = {
      {"key with blanks and a line break around it",
       config_with_key("  " + key + "\\n\\t"), good, ""},
      {"key with Unicode blanks around it", config_with_key("\\u3000" + key + "\\u00a0"), good,
       ""},
      {"key file with CR LF line ends", key_file(key_lines[0] + "\r\n" + key_lines[1] + "\r\n"),
       good, ""},

      {"text that is not JSON", config.substr(0, config.size() - 3), good,
       CONFIG_NOT_JSON},
      {"empty text", "", good, CONFIG_NOT_JSON},
      {"no plugins", "{\"app\": {}}", good, NO_KEY},
      {"plugins as a list", "{\"plugins\": [{\"updater\": {\"pubkey\": \"" + key + "\"}}]}",
       good, NO_KEY},
      {"updater without pubkey", "{\"plugins\": {\"updater\": {\"endpoints\": []}}}", good,
       NO_KEY},
      {"pubkey as a number", "{\"plugins\": {\"updater\": {\"pubkey\": 152}}}", good, NO_KEY},
      {"pubkey as null", "{\"plugins\": {\"updater\": {\"pubkey\": null}}}", good, NO_KEY},
      {"smallest text with the key", "{\"plugins\": {\"updater\": {\"pubkey\": \"" + key + "\"}}}",
       good, ""},

      {"key that is not Base64", config_with_key("*" + key.substr(1)), good, BAD_KEY},
      {"key that decodes to bytes that are not UTF-8", config_with_key(base64_encode("\xc0\xaf")),
       good, BAD_KEY},
      {"key file of one line", key_file(key_lines[1] + "\n"), good, BAD_KEY},
      {"key file with a third line", key_file(k.signer.public_file_text + "x\n"), good, BAD_KEY},
      {"key line of another algorithm", key_file(with_line_bytes(
           k.signer.public_file_text, 1, [](std::string& b) { b.replace(0, 2, "ED"); })),
       good, BAD_KEY},
      {"key line a byte short", key_file(with_line_bytes(
           k.signer.public_file_text, 1, [](std::string& b) { b.pop_back(); })),
       good, BAD_KEY},

      // The order of the checks: the key's Base64 before the signature's, the signature's
      // Base64 before the key's shape, the key's shape before the signature's.
      {"bad key Base64 and bad signature Base64", config_with_key("*" + key.substr(1)), "@@@@",
       BAD_KEY},
      {"key of one line and bad signature Base64", key_file(key_lines[1] + "\n"), "@@@@",
       BAD_SIGNATURE},
      {"key of one line and signature of one line", key_file(key_lines[1] + "\n"),
       base64_encode("untrusted comment: x\n"), BAD_KEY},
      {"body not UTF-8 and text not JSON", "{", "\xff", SIGNATURE_NOT_TEXT},
  };
  // Only the configuration and the signature vary, against the one manifest the signer signed.
  for (const auto& row : rows) {
    const auto verdict = verify_build_signature(k.manifest, row.signature, row.config);
    EXPECT_EQ(verdict ? std::string() : verdict.error(), row.expected) << row.what;
  }
}

// The project's own key, as shipped, is read as a minisign key: a signature by another key
// passes every reading step and fails only the check itself.
TEST_F(BuildSignature, ShippedKeyIsReadable) {
  // The test signer's signature against the configuration text exactly as shipped.
  const auto verdict = verify_build_signature(keys().manifest, base64_encode(keys().prehashed),
                                              main::build_config().config_text);
  // ASSERT rather than EXPECT, because reading error() from an accepted verdict is not possible.
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), NOT_VERIFIED);
}

}  // namespace
}  // namespace velmoran::game
