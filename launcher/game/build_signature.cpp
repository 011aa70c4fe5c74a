#include "game/build_signature.h"

#include <cstdint>
#include <optional>

#include "common/base64.h"
#include "crypto/minisign.h"
#include "main/app_config.h"

namespace velmoran {
namespace {

constexpr std::string_view SIGNATURE_NOT_TEXT = "Ошибка подписи сборки.";
constexpr std::string_view CONFIG_NOT_JSON = "Ошибка ключа сборки.";
constexpr std::string_view NO_KEY = "Нет ключа сборки.";
constexpr std::string_view BAD_KEY = "Некорректный ключ сборки.";
constexpr std::string_view BAD_SIGNATURE = "Некорректная подпись сборки.";
constexpr std::string_view NOT_VERIFIED = "Подпись сборки не прошла проверку.";

// Decodes the UTF-8 sequence at `text[at]`; none when it is not well-formed (overlong forms,
// surrogates and code points above U+10FFFF are not).
std::optional<char32_t> decode_code_point(std::string_view text, std::size_t at,
                                          std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  // Lead byte ranges exclude the two-byte overlong forms (C0, C1) and everything past F4.
  struct Form {
    uint8_t first_lead, last_lead;
    std::size_t length;
    uint8_t value_bits;
    char32_t minimum;
  };
  constexpr Form FORMS[] = {{0xC2, 0xDF, 2, 0x1F, 0x80},
                            {0xE0, 0xEF, 3, 0x0F, 0x800},
                            {0xF0, 0xF4, 4, 0x07, 0x10000}};
  const Form* form = nullptr;
  for (const auto& candidate : FORMS) {
    if (lead >= candidate.first_lead && lead <= candidate.last_lead) form = &candidate;
  }
  if (form == nullptr) return std::nullopt;
  length = form->length;
  char32_t value = lead & form->value_bits;
  const char32_t minimum = form->minimum;
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return std::nullopt;
    value = value << 6 | (byte(at + i) & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return value;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    if (!decode_code_point(text, at, length)) return false;
  }
  return true;
}

// The characters with Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// `text` without white space at either end. A byte that is not well-formed UTF-8 counts as
// text, so nothing is lost from a document that a later step refuses anyway.
std::string_view trim_white_space(std::string_view text) {
  std::optional<std::size_t> begin;
  std::size_t end = 0;
  for (std::size_t at = 0, length = 1; at < text.size(); at += length) {
    const auto c = decode_code_point(text, at, length);
    if (!c) length = 1;
    if (!c || !is_white_space(*c)) {
      if (!begin) begin = at;
      end = at + length;
    }
  }
  if (!begin) return {};
  return text.substr(*begin, end - *begin);
}

// Base64 text, trimmed, decoded to UTF-8 text.
std::optional<std::string> decode_document(std::string_view text) {
  auto decoded = base64_decode(trim_white_space(text));
  if (!decoded || !is_utf8(*decoded)) return std::nullopt;
  return decoded;
}

}  // namespace

Status verify_build_signature(std::string_view manifest, std::string_view signature,
                              std::string_view config_text) {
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

  if (crypto::check_minisign_signature(*key, *parsed, manifest) != crypto::MinisignCheck::valid) {
    return fail(std::string(NOT_VERIFIED));
  }
  return {};
}

}  // namespace velmoran
