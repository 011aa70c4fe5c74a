// The page's account actions: `login` (sign in through the site's form, then bring the
// remembered password in line with the "remember" choice), `current` (who is signed in now) and
// `logout` (a fresh session without the site's cookies, and the remembered password forgotten;
// nothing is sent to the site). Each answers the JSON value for the page or the message.
//
// Threads: any worker thread, never the window's thread. The session lock is held for the whole
// of a site conversation and for the swap of the session, never while a credential job runs;
// the credential jobs run one after the other on their own worker.
#pragma once

#include <nlohmann/json.hpp>

#include "auth/credential_jobs.h"
#include "auth/signed_in_page.h"
#include "auth/site_session.h"
#include "auth/site_session_lock.h"
#include "common/json_reader.h"
#include "common/result.h"
#include "credentials/remembered_credentials.h"

namespace velmoran::auth {

// {"name": ...} plus "rememberError" only when there is one; never a null member.
nlohmann::json account_view_to_value(const AccountView& account);

// Input: the page's {login, password, remember}. Answers the account signed in, with the
// message of a failed remember job as its "rememberError".
Result<nlohmann::json> login_action(SiteSessionLock& session, CredentialJobs& credential_jobs,
                                    const credentials::RememberedCredentials& remembered,
                                    const json::Value& input);

// The account the site shows now, or null when signed out.
Result<nlohmann::json> current_action(SiteSessionLock& session);

// Null once signed out; the forget job's message when the password could not be forgotten (the
// sign-out has happened all the same). `site` builds the fresh session.
Result<nlohmann::json> logout_action(SiteSessionLock& session, const SiteSettings& site,
                                     CredentialJobs& credential_jobs,
                                     const credentials::RememberedCredentials& remembered);

// The remembered sign-in for the form: null, or {login, password, remember: true}. Input ignored.
Result<nlohmann::json> remembered_action(CredentialJobs& credential_jobs,
                                         const credentials::RememberedCredentials& remembered);

// Forgets the remembered sign-in (the page sends it when the player unticks "remember"): null,
// or the message. Input ignored.
Result<nlohmann::json> forget_action(CredentialJobs& credential_jobs,
                                     const credentials::RememberedCredentials& remembered);

}  // namespace velmoran::auth
