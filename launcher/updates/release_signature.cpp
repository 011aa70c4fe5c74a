/*
 * Reads the updater key and a release's signature from their Base64 texts and judges a downloaded
 * package by them. check_release_signature first lets the minisign check decide the signature.
 * Only when that check holds does it read the trusted comment through names_version, which scans
 * the comment's tab-separated fields.
 */
#include "updates/release_signature.h"

#include "common/base64.h"

namespace velmoran::updates {

std::optional<crypto::MinisignPublicKey> read_updater_key(std::string_view base64_text) {
  const auto document = base64_decode(base64_text);
  if (!document) return std::nullopt;
  return crypto::read_minisign_public_key(*document);
}

std::optional<crypto::MinisignSignature> read_release_signature(std::string_view base64_text) {
  const auto document = base64_decode(base64_text);
  if (!document) return std::nullopt;
  return crypto::read_minisign_signature(*document);
}

bool names_version(std::string_view trusted_comment, std::string_view version) {
  int named = 0;
  bool equal = false;
  // Each pass cuts the text up to the next tab into one field, and the last field takes the rest.
  // For "timestamp:1\tversion:2.1.0" and version "2.1.0", named ends at 1 and equal at true. An
  // empty comment is one empty field, so named stays 0.
  for (;;) {
    const auto tab = trusted_comment.find('\t');
    const auto field = trusted_comment.substr(0, tab);
    if (const auto colon = field.find(':'); colon != std::string_view::npos &&
                                            field.substr(0, colon) == "version") {
      ++named;
      // Each "version" field overwrites equal, so a second one fails through named even when both
      // values match.
      equal = field.substr(colon + 1) == version;
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return named == 1 && equal;
}

std::expected<void, SignatureProblem> check_release_signature(
    const crypto::MinisignPublicKey& key, const crypto::MinisignSignature& signature,
    std::string_view package, std::string_view version) {
  using Problem = std::unexpected<SignatureProblem>;
  // Each check result maps to its own problem, and only valid goes on to the comment.
  switch (crypto::check_minisign_signature(key, signature, package)) {
    case crypto::MinisignCheck::valid: break;
    case crypto::MinisignCheck::other_key: return Problem(SignatureProblem::other_key);
    case crypto::MinisignCheck::legacy_signature: return Problem(SignatureProblem::legacy);
    case crypto::MinisignCheck::bad_signature: return Problem(SignatureProblem::bad_signature);
    case crypto::MinisignCheck::bad_trusted_comment:
      return Problem(SignatureProblem::bad_trusted_comment);
  }
  // Only a comment whose global signature holds is read.
  if (!names_version(signature.trusted_comment, version)) {
    return Problem(SignatureProblem::other_version);
  }
  return {};
}

}  // namespace velmoran::updates
