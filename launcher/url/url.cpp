// Serialization of parsed addresses. Pure functions; any thread.
#include "url/url.h"

#include <array>

namespace velmoran::url {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& special : SPECIAL_SCHEMES) {
    if (special.name == scheme) return true;
  }
  return false;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  for (const auto& special : SPECIAL_SCHEMES) {
    if (special.name == scheme) return special.port;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::host_port() const {
  std::string out = hostname();
  if (host && port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::search() const {
  return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_port();
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Without "/." the serialization "scheme://x" of the path "//x" would read back as a host.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (has_tuple_origin(scheme)) return scheme + "://" + host_port();
  if (scheme == "blob") {
    // A blob: address carries the origin of the document that made it.
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
  }
  return "null";
}

}  // namespace velmoran::url
