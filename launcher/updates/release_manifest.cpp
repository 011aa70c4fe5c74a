/*
 * Checks an update manifest's JSON and pulls out its version and, for the given platform, the
 * download address and signature. Every lookup goes through member, which refuses a repeated key,
 * so a document cannot carry two conflicting values. Each check returns its ManifestProblem at the
 * first fault. A platform missing from platforms is not an error: the manifest then carries only
 * its version and order.
 */
#include "updates/release_manifest.h"

#include <optional>

#include "common/json_reader.h"
#include "url/url.h"

namespace velmoran::updates {
namespace {

using Refusal = std::unexpected<ManifestProblem>;

// The one member of `object` named `name`; none when absent, an error when repeated.
std::expected<const json::Value*, ManifestProblem> member(const json::Object& object,
                                                          std::string_view name) {
  const json::Value* found = nullptr;
  for (const auto& [key, value] : object) {
    if (key != name) continue;
    // A second match means the key appears twice, which is refused as a bad field rather than
    // picking one value.
    if (found != nullptr) return Refusal(ManifestProblem::bad_field);
    found = &value;
  }
  return found;
}

std::expected<std::string, ManifestProblem> required_text(const json::Object& object,
                                                          std::string_view name) {
  const auto value = member(object, name);
  if (!value) return Refusal(value.error());
  // Absent and non-text values both count as a bad field.
  if (*value == nullptr || !(*value)->is<std::string>()) return Refusal(ManifestProblem::bad_field);
  return (*value)->get<std::string>();
}

// An optional text member: absent or null is fine, any other kind is not.
bool optional_text_ok(const json::Object& object, std::string_view name) {
  const auto value = member(object, name);
  return value && (*value == nullptr || (*value)->is<json::Null>() ||
                   (*value)->is<std::string>());
}

}  // namespace

std::expected<ReleaseManifest, ManifestProblem> read_release_manifest(std::string_view bytes,
                                                                      std::string_view platform) {
  const auto document = json::parse(bytes);
  if (!document || !document->is<json::Object>()) return Refusal(ManifestProblem::not_json);
  const auto& top = document->get<json::Object>();

  ReleaseManifest manifest;
  auto version = required_text(top, "version");
  if (!version) return Refusal(version.error());
  // notes and pub_date are only checked for shape; their values are not kept.
  if (!optional_text_ok(top, "notes") || !optional_text_ok(top, "pub_date")) {
    return Refusal(ManifestProblem::bad_field);
  }
  const auto platforms = member(top, "platforms");
  if (!platforms) return Refusal(platforms.error());
  if (*platforms == nullptr || !(*platforms)->is<json::Object>()) {
    return Refusal(ManifestProblem::bad_field);
  }

  // The version is parsed only after every top-level field has passed, so a malformed field is
  // reported as bad_field ahead of bad_version.
  const auto order = parse_semantic_version(*version);
  if (!order) return Refusal(ManifestProblem::bad_version);
  manifest.version = std::move(*version);
  manifest.order = *order;

  const auto entry = member((*platforms)->get<json::Object>(), platform);
  if (!entry) return Refusal(entry.error());
  // No entry for this platform: the manifest is returned with version and order but no release.
  if (*entry == nullptr) return manifest;
  if (!(*entry)->is<json::Object>()) return Refusal(ManifestProblem::bad_field);
  const auto& fields = (*entry)->get<json::Object>();
  auto url_text = required_text(fields, "url");
  if (!url_text) return Refusal(url_text.error());
  auto signature = required_text(fields, "signature");
  if (!signature) return Refusal(signature.error());

  const auto url = url::parse(*url_text);
  if (!url) return Refusal(ManifestProblem::bad_url);
  // The release stores url->href(), the parsed form of the address, rather than the manifest's
  // text as given.
  manifest.release =
      Release{manifest.version, manifest.order, url->href(), std::move(*signature)};
  return manifest;
}

}  // namespace velmoran::updates
