// Web addresses parsed and serialized by the rules browsers follow (the WHATWG URL Standard), so
// that the launcher reads an address exactly as the web view and the site do: the same host, the
// same path, the same origin. Pure functions over values: any thread may call them, nothing here
// keeps state between calls and no lock is involved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::url {

// A parsed address. Every text member holds the form the serialization writes out, so two
// addresses that name the same resource compare equal member by member.
struct Url {
  // (Each member has an initializer so that designated initializers may leave any of them out.)
  std::string scheme{};                      // lower-case, without the ':'
  std::string username{}, password{};        // percent-encoded, as they appear in href()
  std::optional<std::string> host{};         // domain, dotted IPv4 or "[v6]"; "" for file: without
                                             // a host; none for addresses such as mailto:
  std::optional<uint16_t> port{};            // none when absent or the scheme's default
  std::vector<std::string> path{};           // segments, when the path is not opaque
  std::optional<std::string> opaque_path{};  // the whole path of javascript:, mailto:, data: ...
  std::optional<std::string> query{}, fragment{};  // without '?' / '#'

  // http, https, ws, wss, ftp and file: the schemes with a host and a hierarchical path.
  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }

  std::string href() const;      // the full serialization
  std::string origin() const;    // "scheme://host[:port]" for http(s), ws(s), ftp (and blob: of
                                 // those), else "null"
  std::string pathname() const;  // the serialized path ("/a/b", or the opaque path)

  // The parts as a browser's URL object shows them.
  std::string hostname() const;  // host or ""
  std::string host_port() const; // host, then ":port" when a port is kept
  std::string search() const;    // "?query", or "" when the query is absent or empty
  std::string hash() const;      // "#fragment", or "" when the fragment is absent or empty

  bool operator==(const Url&) const = default;
};

// Parses `input` as an absolute address, or relative to `base` when one is given. Answers none
// for an address that a browser refuses as well.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// true for http, https, ws, wss, ftp and file (the scheme in lower case).
bool is_special_scheme(std::string_view scheme);

// 80, 443, 80, 443 and 21 for http, https, ws, wss and ftp; none for every other scheme.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace velmoran::url
