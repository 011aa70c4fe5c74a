// The check that a downloaded package is the release the manifest announced: its minisign
// signature must hold under the updater key, and the signature's trusted comment (which the
// signature also covers) must name the release's version, so an older signed package served
// under a newer version is refused. Pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "crypto/minisign.h"

namespace velmoran::updates {

enum class SignatureProblem {
  unreadable,         // the manifest's text is not Base64 of a minisign signature file
  other_key,          // made with another key
  legacy,             // the legacy form, which signs the file itself
  bad_signature,      // the package's bytes do not match
  bad_trusted_comment,  // the trusted comment was altered
  other_version,      // the trusted comment names no version, several, or another one
};

// The key file as the configuration holds it: Base64 of the minisign public key file.
std::optional<crypto::MinisignPublicKey> read_updater_key(std::string_view base64_text);

// The signature file as the manifest holds it (Base64), read before anything is downloaded.
std::optional<crypto::MinisignSignature> read_release_signature(std::string_view base64_text);

// The trusted comment's fields are separated by tabs, each "name:value"; exactly one field is
// named "version" and its value must equal `version` byte for byte. Fields without a colon
// (minisign's own "hashed") are ignored.
bool names_version(std::string_view trusted_comment, std::string_view version);

std::expected<void, SignatureProblem> check_release_signature(
    const crypto::MinisignPublicKey& key, const crypto::MinisignSignature& signature,
    std::string_view package, std::string_view version);

}  // namespace velmoran::updates
