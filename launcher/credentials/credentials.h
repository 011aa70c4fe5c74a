// The site login and password the player signs in with: their limits, how they are read from
// JSON, and the one JSON form they are answered in. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/result.h"

namespace velmoran::credentials {

struct Credentials {
  std::string login;     // as typed; may carry white space at its ends
  std::string password;  // as typed; never trimmed
  bool remember = false;
};

// Counted in Unicode scalar values.
inline constexpr std::size_t MAX_LOGIN_CHARS = 254;
inline constexpr std::size_t MAX_PASSWORD_CHARS = 1024;

// Success, or "Введите логин и пароль от сайта." when the login is empty once trimmed of
// Unicode white space, the password is empty, the untrimmed login is longer than
// MAX_LOGIN_CHARS or the password longer than MAX_PASSWORD_CHARS (texts that are not UTF-8
// fail the same way).
Status check_credentials(const Credentials& credentials);

// The login as it is sent to the site and remembered: without white space at its ends.
std::string trimmed_login(const Credentials& credentials);

// An object whose "login" and "password" are strings and whose "remember", when present, is a
// boolean (other members are skipped; one of these three twice is refused), or an array of two
// or three elements in that order. The error text describes what was wrong; callers answer their
// own message.
Result<Credentials> credentials_from_value(const json::Value& value);

// {"login": ..., "password": ..., "remember": ...}
nlohmann::json credentials_to_value(const Credentials& credentials);

}  // namespace velmoran::credentials
