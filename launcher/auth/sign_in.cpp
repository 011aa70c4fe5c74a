#include "auth/sign_in.h"

#include <string>

#include "auth/page_reader.h"
#include "auth/site_contract.h"

namespace velmoran::auth {

Result<AccountView> sign_in(const SiteSession& session, const credentials::Credentials& typed) {
  if (auto checked = credentials::check_credentials(typed); !checked) return fail(checked.error());

  const auto form_page = site_request(session, LOGIN_PATH);
  if (!form_page) return fail(form_page.error());
  const auto token = session.read_page(*form_page).form_token;

  if (!token) {
    // The site shows no form to a visitor who is already signed in.
    auto account = fetch_site_account(session);
    if (!account) return fail(account.error());
    if (*account) return std::move(**account);
    return fail(std::string(FORM_CHANGED));
  }

  const SiteForm form = {{"csrf_token", *token},
                         {"login", credentials::trimmed_login(typed)},
                         {"password", typed.password}};
  // Empty when the site answered with a redirect, the usual answer to a good sign-in.
  const auto answer = site_request(session, LOGIN_PATH, form);
  if (!answer) return fail(answer.error());

  auto account = fetch_site_account(session);
  if (!account) return fail(account.error());
  if (*account) return std::move(**account);

  const std::string refusal =
      session.read_page(*answer).site_error.value_or(std::string(SIGN_IN_NOT_CONFIRMED));
  return fail(std::string(first_chars(refusal, MAX_SITE_ERROR_CHARS)));
}

}  // namespace velmoran::auth
