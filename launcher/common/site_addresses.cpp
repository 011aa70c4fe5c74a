/*
 * Joins a site base address and a path by plain concatenation; no slash is added, removed or
 * checked.
 */
#include "common/site_addresses.h"

namespace velmoran {

std::string site_url(std::string_view site_base_url, std::string_view path) {
  std::string url(site_base_url);
  url += path;
  return url;
}

std::string build_manifest_url(std::string_view site_base_url) {
  return site_url(site_base_url, BUILD_MANIFEST_PATH);
}

std::string build_signature_url(std::string_view site_base_url) {
  // Built from the manifest address, so the signature address always differs from it only by the
  // suffix.
  return build_manifest_url(site_base_url) + std::string(SIGNATURE_SUFFIX);
}

std::string update_manifest_url(std::string_view site_base_url) {
  return site_url(site_base_url, UPDATE_MANIFEST_PATH);
}

}  // namespace velmoran
