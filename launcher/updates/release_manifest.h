// The launcher's release manifest (latest.json at the update endpoint): the newest release's
// version and, per platform, where its package lies and its signature. Read strictly from the
// bytes the endpoint answered. Pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updates/semantic_version.h"

namespace velmoran::updates {

// The platform key of this build's packages.
inline constexpr std::string_view LINUX_PLATFORM = "linux-x86_64";

// One release for one platform.
struct Release {
  std::string version;    // the manifest's text, exactly as written
  SemanticVersion order;  // the same, parsed
  std::string url;        // the package's address, serialized by the URL parser
  std::string signature;  // Base64 of the package's minisign signature file
};

enum class ManifestProblem {
  not_json,      // not one JSON value, or not an object
  bad_field,     // a member missing, repeated or of the wrong kind
  bad_version,   // `version` is no semantic version
  bad_url,       // the entry's address does not parse
};

// What the manifest announces: the release, and its package for the platform asked for when the
// manifest lists one.
struct ReleaseManifest {
  std::string version;
  SemanticVersion order;
  std::optional<Release> release;  // none when the platform has no entry
};

// {"version": text, "notes": text?, "pub_date": text?, "platforms": {key: {"url", "signature"}}};
// other members are ignored, a repeated one is refused.
std::expected<ReleaseManifest, ManifestProblem> read_release_manifest(std::string_view bytes,
                                                                      std::string_view platform);

}  // namespace velmoran::updates
