// Percent-encoding and -decoding of address parts, with the byte sets that decide which bytes
// each part of an address must escape. Pure functions: any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace velmoran::url {

// Each set contains the one before it in this list, except that query, special_query and
// fragment branch off c0_control separately.
enum class EncodeSet {
  c0_control,     // C0 controls and every byte above 0x7E
  fragment,       // + space " < > `
  query,          // c0_control + space " # < >
  special_query,  // query + '
  path,           // query + ? ^ ` { }
  userinfo,       // path + / : ; = @ [ \ ] |
  component,      // userinfo + $ % & + ,
  form,           // component + ! ' ( ) ~  (all but letters, digits and *-._)
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends "%XX" with upper-case hexadecimal digits.
void append_percent_encoded_byte(unsigned char byte, std::string& out);

// Appends `input`, escaping each byte that lies in `set`. The input is taken as UTF-8 bytes,
// so every byte of a non-ASCII character is escaped on its own.
void append_percent_encoded(std::string_view input, EncodeSet set, std::string& out);

// Replaces each "%XX" with its byte; a '%' not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace velmoran::url
