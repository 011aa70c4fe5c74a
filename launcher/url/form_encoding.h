// The body encoding of HTML form posts (application/x-www-form-urlencoded), written by hand
// because curl's escaping keeps '~' and writes spaces as %20, which is not what a form sends.
// Pure: any thread may call it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmoran::url {

// Encodes the (name, value) pairs in the given order as "name=value" joined by "&". The texts
// are taken as UTF-8 bytes: ASCII letters, digits and "*-._" stay, a space becomes "+", every
// other byte becomes %XX with upper-case hexadecimal digits.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace velmoran::url
