// The addresses on the community website that more than one part of the launcher asks for: the
// signed build manifest with its signature (the game), the launcher's release manifest (the
// self-update) and the join of a site path to the base address they all share. The base address
// (scheme and host, no trailing "/") is always passed in, so tests can put the site on loopback.
// Constants and pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmoran {

// The signed build manifest; its detached signature lies at the same address plus ".sig".
inline constexpr std::string_view BUILD_MANIFEST_PATH = "/downloads/minigame/manifest.json";
inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";
// The launcher's own release manifest, read by the updater.
inline constexpr std::string_view UPDATE_MANIFEST_PATH = "/downloads/launcher/latest.json";

// The absolute address of `path` (which starts with "/") on the site.
std::string site_url(std::string_view site_base_url, std::string_view path);

std::string build_manifest_url(std::string_view site_base_url);
std::string build_signature_url(std::string_view site_base_url);
std::string update_manifest_url(std::string_view site_base_url);

}  // namespace velmoran
