// Signing the website session in through the site's own sign-in form, exactly as a browser
// submits it: the form's token from "/login", then the login and password posted back, then the
// front page read to see whether the site now shows the player as signed in.
//
// Threads: any worker thread. The caller holds the session lock for the whole of sign_in, so no
// other site exchange comes between the token, the post and the check.
#pragma once

#include <cstddef>
#include <string_view>

#include "auth/signed_in_page.h"
#include "auth/site_session.h"
#include "common/result.h"
#include "credentials/credentials.h"

namespace velmoran::auth {

// The longest error text of the site passed on to the player, in Unicode scalar values.
inline constexpr std::size_t MAX_SITE_ERROR_CHARS = 300;

inline constexpr std::string_view FORM_CHANGED =
    "Форма сайта изменилась. Требуется обновление лаунчера.";
inline constexpr std::string_view SIGN_IN_NOT_CONFIRMED =
    "Вход не подтверждён. Проверьте логин, пароль и подтверждение e-mail.";

// The account the site shows after signing in, or the message: a site exchange's own, the
// site's error text (cut to MAX_SITE_ERROR_CHARS), or one of the two above. A session that is
// already signed in, on a site that then shows no form, answers its account without posting.
Result<AccountView> sign_in(const SiteSession& session, const credentials::Credentials& typed);

}  // namespace velmoran::auth
