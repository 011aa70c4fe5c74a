/*
 * Reads a page's signed-in player, form token and error text from its HTML through selectors built
 * once. read_signed_in_name treats a page with the sign-in form as signed out, then requires a
 * header link to one of the site's sign-out paths on the site's own origin, and only then takes
 * the name from the main selector, the fallback group or the default, cut to
 * MAX_PLAYER_NAME_CHARS. Each reader parses the page text itself. fetch_site_account fetches the
 * front page and reads it through the session's own page reader.
 */
#include "auth/signed_in_page.h"

#include <algorithm>

#include "auth/page_reader.h"
#include "auth/site_contract.h"
#include "common/unicode_text.h"

namespace velmoran::auth {
namespace {

struct PageSelectors {
  // The sign-in form is shown only to a signed-out visitor, whatever else the page shows.
  html::Selector sign_in_form = html::static_selector("#loginIdentifier");
  html::Selector header_links = html::static_selector("header a[href]");
  html::Selector name = html::static_selector("header .user-nav-name");
  // Names older or other page layouts use, taken in page order.
  html::Selector fallback_name = html::static_selector(
      "header .user-name, header .user-nickname, header .username, header .user-nick, "
      "header .nav-user-name, header .account-name");
  html::Selector form_token = html::static_selector("form input[name=csrf_token]");
  html::Selector error_box =
      html::static_selector(".alert-danger, .alert-error, .error-message, .auth-error");
};

// A function-local static: built on first use, with its initialisation synchronised by the
// language across threads.
const PageSelectors& selectors() {
  static const PageSelectors prepared;
  return prepared;
}

// A relative href resolves against the base address, and a link to another origin never counts,
// even when its path is a sign-out path.
bool is_sign_out_link(std::string_view href, const url::Url& site_base) {
  const auto target = url::parse(href, &site_base);
  if (!target || target->origin() != site_base.origin()) return false;
  const std::string path = target->pathname();
  return std::ranges::find(LOGOUT_PATHS, path) != LOGOUT_PATHS.end();
}

bool shows_sign_out_link(const html::Document& page, const url::Url& site_base) {
  bool found = false;
  html::for_each_match(page, selectors().header_links, [&](const html::Element& link) {
    // Only a sign-out link makes the walk stop, so found is still true when the loop ends; a link
    // whose href is missing reads as "" and resolves to the base address itself.
    found = is_sign_out_link(link.attribute("href").value_or(""), site_base);
    return found ? html::Walk::stop : html::Walk::into;
  });
  return found;
}

}  // namespace

// With "Ёж" and count 1, the first lead byte raises taken to 1 and the second lead byte, at index
// 2, stops the loop, giving "Ё"; a count of 0 gives the empty text.
std::string_view first_chars(std::string_view utf8, std::size_t count) {
  // Every character begins with a byte that is not a continuation byte (10xxxxxx); page texts
  // and JSON strings are valid UTF-8.
  std::size_t end = 0;
  for (std::size_t taken = 0; end < utf8.size(); ++end) {
    if ((static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) continue;
    if (taken++ == count) break;
  }
  return utf8.substr(0, end);
}

std::optional<std::string> first_element_text(const html::Document& page,
                                              const html::Selector& selector) {
  std::optional<std::string> found;
  html::for_each_match(page, selector, [&](const html::Element& element) {
    const std::string text = element.text();
    const std::string_view trimmed = trim_unicode_white_space(text);
    if (!trimmed.empty()) {
      found.emplace(trimmed);
      return html::Walk::stop;
    }
    // Every match inside holds a part of this text, so it is blank as well: skipping them keeps
    // a page of nested blank matches linear.
    return html::Walk::over;
  });
  return found;
}

std::optional<AccountView> read_signed_in_name(std::string_view page_text,
                                               const url::Url& site_base) {
  const html::Document page = html::Document::parse(page_text);
  // A page that shows the sign-in form reads as signed out even when its header also carries a
  // sign-out link.
  if (html::select_first(page, selectors().sign_in_form)) return std::nullopt;
  if (!shows_sign_out_link(page, site_base)) return std::nullopt;
  auto name = first_element_text(page, selectors().name);
  if (!name) name = first_element_text(page, selectors().fallback_name);
  if (!name) name = std::string(DEFAULT_PLAYER_NAME);
  return AccountView{std::string(first_chars(*name, MAX_PLAYER_NAME_CHARS)), std::nullopt};
}

Result<std::optional<AccountView>> fetch_site_account(const SiteSession& session) {
  const auto page = site_request(session, HOME_PATH);
  if (!page) return fail(page.error());
  return session.read_page(*page).account;
}

std::optional<std::string> read_form_token(std::string_view page_text) {
  const html::Document page = html::Document::parse(page_text);
  const auto field = html::select_first(page, selectors().form_token);
  // A page without the field and a field without a value both give none, while an empty value is
  // returned as a token.
  if (!field) return std::nullopt;
  const auto value = field->attribute("value");
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string> read_site_error_text(std::string_view page_text) {
  return first_element_text(html::Document::parse(page_text), selectors().error_box);
}

}  // namespace velmoran::auth
