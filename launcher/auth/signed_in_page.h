// Reading the site's ordinary pages the way a visitor's browser shows them: whether the page is
// shown to a signed-in player and under which name, the sign-in form's token and the error a
// refused sign-in shows. The site has no interface that names the player, so this is the only
// source of the signed-in state.
//
// The readers are pure functions over page text; any thread. The selectors are constants
// prepared once. fetch_site_account runs a site exchange: its caller holds the session lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "auth/site_session.h"
#include "common/result.h"
#include "html/document.h"
#include "html/selector.h"
#include "url/url.h"

namespace velmoran::auth {

inline constexpr std::size_t MAX_PLAYER_NAME_CHARS = 64;  // Unicode scalar values
// Shown for a signed-in page that names nobody.
inline constexpr std::string_view DEFAULT_PLAYER_NAME = "Игрок Velmoran";

struct AccountView {
  std::string name;
  // Set only after a sign-in whose remembered-password job failed: its message.
  std::optional<std::string> remember_error;

  bool operator==(const AccountView&) const = default;
};

// The first `count` characters (Unicode scalar values) of a UTF-8 text; all of it when shorter.
std::string_view first_chars(std::string_view utf8, std::size_t count);

// The text of the first element, in document order, that matches and whose text is not empty
// once trimmed of Unicode white space; that trimmed text. With a selector group the elements
// are taken in document order whichever member they match.
std::optional<std::string> first_element_text(const html::Document& page,
                                              const html::Selector& selector);

// The player shown by the page, or none when the page shows a signed-out visitor. Links are
// resolved against the site's base address (not the page's own address, which always lies on
// the site): only a header link to the site's own sign-out page counts as signed in.
// No page makes this fail; unusable markup reads as signed out or as the default name.
std::optional<AccountView> read_signed_in_name(std::string_view page, const url::Url& site_base);

// Fetches the site's front page through the session and reads it: the site exchange's message
// unchanged when the page cannot be had, else the player shown or none.
Result<std::optional<AccountView>> fetch_site_account(const SiteSession& session);

// The sign-in form's token: the `value` of the first token field of a form. None when there is
// no such field or that first one has no value (later fields are not consulted); an empty
// value is a token.
std::optional<std::string> read_form_token(std::string_view page);

// The text of the first error box that has any, trimmed; uncut.
std::optional<std::string> read_site_error_text(std::string_view page);

}  // namespace velmoran::auth
