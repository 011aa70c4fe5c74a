/*
 * Checks sign-in credentials against their limits and converts them between the JSON reader's
 * values and nlohmann JSON. Reading takes either an array, whose positions give login, password
 * and remember in that order, or an object whose known members are matched by name through
 * credentials_field. Both paths fill one Credentials through read_field, which puts the field name
 * in front of each error. Reading does not apply the limits: a record that reads well may still be
 * refused by check_credentials.
 */
#include "credentials/credentials.h"

#include <array>
#include <optional>
#include <string_view>

#include "common/unicode_text.h"

namespace velmoran::credentials {
namespace {

// The enumerators' order is used twice: as indexes into `seen` and as the array form's positions.
enum class CredentialsField { login, password, remember };

std::optional<CredentialsField> credentials_field(std::string_view name) {
  if (name == "login") return CredentialsField::login;
  if (name == "password") return CredentialsField::password;
  if (name == "remember") return CredentialsField::remember;
  return std::nullopt;
}

// On an error `out` may be partly filled; both callers then discard it.
Status read_field(CredentialsField field, const json::Value& value, Credentials& out) {
  switch (field) {
    case CredentialsField::login: {
      auto login = json::read_string(value);
      if (!login) return fail("login: " + login.error());
      out.login = std::move(*login);
      return {};
    }
    case CredentialsField::password: {
      auto password = json::read_string(value);
      if (!password) return fail("password: " + password.error());
      out.password = std::move(*password);
      return {};
    }
    case CredentialsField::remember: {
      const auto remember = json::read_bool(value);
      if (!remember) return fail("remember: " + remember.error());
      out.remember = *remember;
      return {};
    }
  }
  // Reached only for a value outside the three enumerators.
  return fail("unknown field");
}

Result<Credentials> credentials_from_array(const json::Array& items) {
  // The array may leave off remember, which keeps its default false: ["a","b"] reads, while one or
  // four elements are refused.
  if (items.size() < 2 || items.size() > 3) {
    return fail("invalid length " + std::to_string(items.size()) +
                ", expected struct Credentials with 2 or 3 elements");
  }
  constexpr std::array ORDER = {CredentialsField::login, CredentialsField::password,
                                CredentialsField::remember};
  Credentials credentials;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto read = read_field(ORDER[i], items[i], credentials); !read) return fail(read.error());
  }
  return credentials;
}

Result<Credentials> credentials_from_object(const json::Object& members) {
  Credentials credentials;
  std::array<bool, 3> seen{};
  for (const auto& [name, member] : members) {
    const auto field = credentials_field(name);
    // Names are compared exactly, so "Login" is an unknown member and is skipped.
    if (!field) continue;
    bool& already = seen[static_cast<std::size_t>(*field)];
    // A known key given twice is refused at its second occurrence, even when both values are
    // equal.
    if (already) return fail("duplicate field `" + name + "`");
    already = true;
    if (auto read = read_field(*field, member, credentials); !read) return fail(read.error());
  }
  // Only remember may be missing; it then stays false.
  if (!seen[static_cast<std::size_t>(CredentialsField::login)])
    return fail("missing field `login`");
  if (!seen[static_cast<std::size_t>(CredentialsField::password)]) {
    return fail("missing field `password`");
  }
  return credentials;
}

}  // namespace

Status check_credentials(const Credentials& credentials) {
  const auto login_chars = count_scalar_values(credentials.login);
  const auto password_chars = count_scalar_values(credentials.password);
  // Both counts are taken before any limit is tested, so invalid UTF-8 in either text fails with
  // the same message; emptiness of the login is judged after trimming, its length before.
  if (!login_chars || !password_chars || trim_unicode_white_space(credentials.login).empty() ||
      credentials.password.empty() || *login_chars > MAX_LOGIN_CHARS ||
      *password_chars > MAX_PASSWORD_CHARS) {
    return fail("Введите логин и пароль от сайта.");
  }
  return {};
}

std::string trimmed_login(const Credentials& credentials) {
  return std::string(trim_unicode_white_space(credentials.login));
}

Result<Credentials> credentials_from_value(const json::Value& value) {
  if (value.is<json::Array>()) return credentials_from_array(value.get<json::Array>());
  if (value.is<json::Object>()) return credentials_from_object(value.get<json::Object>());
  // Strings, numbers, booleans and null are refused, with the reader's name for the kind.
  return fail("invalid type: " + std::string(value.kind_name()) + ", expected struct Credentials");
}

nlohmann::json credentials_to_value(const Credentials& credentials) {
  // The login goes out untrimmed; nlohmann::json sorts object keys, so this order is not kept.
  return {{"login", credentials.login},
          {"password", credentials.password},
          {"remember", credentials.remember}};
}

}  // namespace velmoran::credentials
