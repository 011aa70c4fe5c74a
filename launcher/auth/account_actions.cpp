/*
 * Carries out the page's account actions: each talks to the site through the session held under
 * the session lock, runs credential-store work through the credential jobs, and turns the outcome
 * into the page's JSON value or a failure message. Site conversations and credential jobs are kept
 * apart, so a job never runs while the session is held.
 */
#include "auth/account_actions.h"

#include <string_view>

#include "auth/sign_in.h"

namespace velmoran::auth {
namespace {

constexpr std::string_view ENTER_CREDENTIALS = "Введите логин и пароль от сайта.";
constexpr std::string_view SESSION_NOT_BUILT = "Не удалось настроить соединение с сайтом.";

}  // namespace

nlohmann::json account_view_to_value(const AccountView& account) {
  nlohmann::json value = {{"name", account.name}};
  if (account.remember_error) value["rememberError"] = *account.remember_error;
  return value;
}

Result<nlohmann::json> login_action(SiteSessionLock& session, CredentialJobs& credential_jobs,
                                    const credentials::RememberedCredentials& remembered,
                                    const json::Value& input) {
  const auto typed = credentials::credentials_from_value(input);
  // Input that does not read as credentials gets the fixed prompt, before any check and before
  // anything reaches the site.
  if (!typed) return fail(std::string(ENTER_CREDENTIALS));
  // Refused before anything is sent and before the lock is waited for.
  if (auto checked = credentials::check_credentials(*typed); !checked) {
    return fail(checked.error());
  }

  // The hold lives only inside this lambda, so the session lock is released before the remember
  // job below runs.
  auto account = [&] {
    const auto hold = session.hold();
    return sign_in(hold.session(), *typed);
  }();
  if (!account) return fail(account.error());

  // The job gets the credentials as the page sent them; it trims the login itself.
  account->remember_error = credential_jobs.run(
      [&] { return remembered.update_remembered_credentials(*typed); });
  return account_view_to_value(*account);
}

Result<nlohmann::json> current_action(SiteSessionLock& session) {
  const auto account = [&] {
    const auto hold = session.hold();
    return fetch_site_account(hold.session());
  }();
  if (!account) return fail(account.error());
  // A fetch that succeeds but finds no account means signed out, and is answered as JSON null.
  if (!*account) return nlohmann::json(nullptr);
  return account_view_to_value(**account);
}

Result<nlohmann::json> logout_action(SiteSessionLock& session, const SiteSettings& site,
                                     CredentialJobs& credential_jobs,
                                     const credentials::RememberedCredentials& remembered) {
  // Built before the lock is taken; when it cannot be built the old session stays signed in.
  auto fresh = create_site_session(site);
  if (!fresh) return fail(std::string(SESSION_NOT_BUILT));
  // The swap comes before the forget job, so the player is signed out even when forgetting then
  // fails.
  session.replace(std::move(*fresh));

  const auto forgotten = credential_jobs.run([&] { return remembered.forget_credentials(); });
  if (!forgotten) return fail(forgotten.error());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> remembered_action(CredentialJobs& credential_jobs,
                                         const credentials::RememberedCredentials& remembered) {
  // Reading the store goes through the same ordered worker, so it sees every earlier write or
  // forget.
  auto loaded = credential_jobs.run([&] { return remembered.load_remembered_credentials(); });
  if (!loaded) return fail(loaded.error());
  return remembered_credentials_to_value(*loaded);
}

Result<nlohmann::json> forget_action(CredentialJobs& credential_jobs,
                                     const credentials::RememberedCredentials& remembered) {
  auto forgotten = credential_jobs.run([&] { return remembered.forget_credentials(); });
  if (!forgotten) return fail(forgotten.error());
  return nlohmann::json(nullptr);
}

}  // namespace velmoran::auth
