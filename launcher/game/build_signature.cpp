/*
 * Checks the manifest's detached minisign signature against the updater public key read from the
 * config text. The steps run in a fixed order, and the first that fails returns its fixed message
 * for the player: signature not UTF-8, config not JSON or key absent, key or signature not Base64
 * of UTF-8 text, either not a minisign document, or the check itself failing. The key is decoded
 * before the signature, so a bad key and a bad signature together report the key.
 */
#include "game/build_signature.h"

#include <optional>

#include "common/base64.h"
#include "common/unicode_text.h"
#include "crypto/minisign.h"
#include "common/app_config.h"

namespace velmoran::game {
namespace {

constexpr std::string_view SIGNATURE_NOT_TEXT = "Ошибка подписи сборки.";
constexpr std::string_view CONFIG_NOT_JSON = "Ошибка ключа сборки.";
constexpr std::string_view NO_KEY = "Нет ключа сборки.";
constexpr std::string_view BAD_KEY = "Некорректный ключ сборки.";
constexpr std::string_view BAD_SIGNATURE = "Некорректная подпись сборки.";
constexpr std::string_view NOT_VERIFIED = "Подпись сборки не прошла проверку.";

bool is_utf8(std::string_view text) { return count_scalar_values(text).has_value(); }

// Base64 text, trimmed, decoded to UTF-8 text.
std::optional<std::string> decode_document(std::string_view text) {
  // Trimming first lets blanks surround the Base64. Decoded bytes that are not UTF-8 fail the same
  // way as text that is not Base64.
  auto decoded = base64_decode(trim_unicode_white_space(text));
  if (!decoded || !is_utf8(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace

Status verify_build_signature(std::string_view manifest, std::string_view signature,
                              std::string_view config_text) {
  // Tested on the raw body, so a binary download gets SIGNATURE_NOT_TEXT rather than
  // BAD_SIGNATURE.
  if (!is_utf8(signature)) return fail(std::string(SIGNATURE_NOT_TEXT));

  const auto key_text = read_updater_pubkey(config_text);
  if (!key_text) {
    return fail(std::string(key_text.error() == ConfigKeyProblem::not_json ? CONFIG_NOT_JSON
                                                                            : NO_KEY));
  }
  const auto key_document = decode_document(*key_text);
  if (!key_document) return fail(std::string(BAD_KEY));
  const auto signature_document = decode_document(signature);
  if (!signature_document) return fail(std::string(BAD_SIGNATURE));

  const auto key = crypto::read_minisign_public_key(*key_document);
  if (!key) return fail(std::string(BAD_KEY));
  const auto parsed = crypto::read_minisign_signature(*signature_document);
  if (!parsed) return fail(std::string(BAD_SIGNATURE));

  // Any check outcome other than valid counts as unverified.
  if (crypto::check_minisign_signature(*key, *parsed, manifest) != crypto::MinisignCheck::valid) {
    return fail(std::string(NOT_VERIFIED));
  }
  return {};
}

}  // namespace velmoran::game
