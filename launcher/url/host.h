// Host parsing for addresses: IPv4 in every number form browsers accept, IPv6 with compression
// and an embedded IPv4 tail, international domains (through idna.h) and the opaque hosts of
// non-special schemes. Pure functions: any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmoran::url {

// Parses the host text of an address and answers its serialized form: a lower-case ASCII domain,
// a dotted IPv4 address, "[v6]", or for an opaque host (`is_opaque`, the non-special schemes) the
// text with C0 controls and non-ASCII bytes percent-encoded. None when browsers refuse the host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// The IPv4 forms of a host: up to four parts, each decimal, octal ("0" prefix) or hexadecimal
// ("0x" prefix), the last part filling the remaining bytes. None on a part that is not a number or
// any value that does not fit.
std::optional<uint32_t> parse_ipv4(std::string_view input);

// True when the last label (a trailing dot ignored) is a number, which makes the host an IPv4
// address that must then parse as one.
bool ends_in_number(std::string_view domain);

}  // namespace velmoran::url
