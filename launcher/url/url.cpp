// Serialization of parsed addresses. Pure functions; any thread.
#include "url/url.h"

#include <array>
#include <charconv>
#include <iterator>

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

void append_path(const Url& url, std::string& out) {
  if (url.opaque_path) {
    out += *url.opaque_path;
    return;
  }
  for (const auto& segment : url.path) {
    out += '/';
    out += segment;
  }
}

void append_host_port(const Url& url, std::string& out) {
  if (!url.host) return;
  out += *url.host;
  if (url.port) {
    char digits[5];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), *url.port);
    out += ':';
    out.append(digits, written.ptr);
  }
}

// An upper bound of the serialization's length, so that href() grows its string once: the
// members, a '/' before each segment, and the most that punctuation and a port add
// ("://" ":" "@" ":65535" "/." "?" "#").
size_t href_size_bound(const Url& url) {
  size_t size = url.scheme.size() + url.username.size() + url.password.size() + 16;
  if (url.host) size += url.host->size();
  if (url.opaque_path) size += url.opaque_path->size();
  for (const auto& segment : url.path) size += segment.size() + 1;
  if (url.query) size += url.query->size();
  if (url.fragment) size += url.fragment->size();
  return size;
}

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
  std::string out;
  append_path(*this, out);
  return out;
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::host_port() const {
  std::string out;
  append_host_port(*this, out);
  return out;
}

std::string Url::search() const {
  return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

std::string Url::href() const {
  std::string out;
  out.reserve(href_size_bound(*this));
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    append_host_port(*this, out);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Without "/." the serialization "scheme://x" of the path "//x" would read back as a host.
    out += "/.";
  }
  append_path(*this, out);
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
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
