#include "auth/game_certificate.h"

#include <optional>

#include "auth/page_reader.h"
#include "auth/signed_in_page.h"
#include "auth/site_contract.h"
#include "common/json_reader.h"

namespace velmoran::auth {

namespace {

constexpr std::string_view SIGN_IN_TO_PLAY = "Для запуска войди в аккаунт Velmoran.";
constexpr std::string_view NO_LAUNCHER_API = "Сайт не поддерживает вход из лаунчера.";
constexpr std::string_view SIGN_IN_AGAIN = "Войдите в аккаунт заново.";
constexpr std::string_view NO_TOKEN = "Нет токена сессии игры.";
constexpr std::string_view BAD_TICKET = "Ошибка билета игры.";
constexpr std::string_view NO_TICKET = "Сайт не выдал билет игры.";

// The member of this name, taking the last one when the site repeats it (as any map of the
// members would keep it); none for a value that is not an object.
const json::Value* member(const json::Value& value, std::string_view name) {
  if (!value.is<json::Object>()) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& [key, member_value] : value.get<json::Object>()) {
    if (key == name) found = &member_value;
  }
  return found;
}

std::optional<std::string> string_member(const json::Value& value, std::string_view name) {
  const json::Value* found = member(value, name);
  if (found == nullptr || !found->is<std::string>()) return std::nullopt;
  return found->get<std::string>();
}

// The first hold: is this session signed in, and as whom?
Result<std::string> signed_in_player(SiteSessionLock& session) {
  const auto hold = session.hold();
  const auto page = site_request(hold.session(), HOME_PATH);
  if (!page) return fail(page.error());
  auto account = hold.session().read_page(*page).account;
  if (!account) return fail(std::string(SIGN_IN_TO_PLAY));
  return std::move(account->name);
}

}  // namespace

Result<std::string> request_game_certificate(SiteSessionLock& session,
                                             std::string_view public_key_text) {
  const auto hold = session.hold();
  const SiteSession& site = hold.session();
  const auto front_page = site_request(site, HOME_PATH);
  if (!front_page) return fail(front_page.error());
  const auto token_answer = site_request(site, LAUNCHER_API_PATH);
  if (!token_answer) return fail(token_answer.error());
  // The answer is read before the signed-in check: a site without the API says so even when
  // the session has meanwhile ended.
  const auto token_value = json::parse(*token_answer);
  if (!token_value) return fail(std::string(NO_LAUNCHER_API));
  if (!site.read_page(*front_page).account) return fail(std::string(SIGN_IN_AGAIN));
  const auto token = string_member(*token_value, "csrf");
  if (!token) return fail(std::string(NO_TOKEN));

  const auto ticket_answer =
      site_request(site, LAUNCHER_API_PATH,
                   SiteForm{{"csrf_token", *token}, {"public_key", std::string(public_key_text)}});
  if (!ticket_answer) return fail(ticket_answer.error());
  // A redirect answers the empty text, which is not JSON either.
  const auto ticket_value = json::parse(*ticket_answer);
  if (!ticket_value) return fail(std::string(BAD_TICKET));
  auto certificate = string_member(*ticket_value, "certificate");
  if (!certificate) return fail(std::string(NO_TICKET));
  return std::move(*certificate);
}

Result<AccountLaunch> obtain_game_ticket(SiteSessionLock& session,
                                         const std::function<Preferences()>& copy_preferences) {
  auto player_name = signed_in_player(session);
  if (!player_name) return fail(std::move(player_name.error()));
  Preferences preferences = copy_preferences();
  auto key = LoginKey::generate();
  if (!key) return fail(std::move(key.error()));
  auto certificate = request_game_certificate(session, key->public_key_text());
  if (!certificate) return fail(std::move(certificate.error()));
  return AccountLaunch{
      GameTicket{std::move(*player_name), std::move(*certificate), std::move(*key)},
      std::move(preferences)};
}

}  // namespace velmoran::auth
