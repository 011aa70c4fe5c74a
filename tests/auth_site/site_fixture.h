// Sessions on the stand-in site for the tests of this folder.
#pragma once

#include <memory>
#include <regex>
#include <stdexcept>

#include "auth/site_session.h"
#include "site_server.h"

namespace velmoran::auth {

inline std::unique_ptr<SiteSession> fresh_session(const test::StandInSite& site,
                                                  std::chrono::milliseconds limit = SITE_TIMEOUT) {
  auto made = create_site_session(SiteSettings{site.base_url(), site.trusted_roots_pem(), limit});
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}

// Signs `session` in through the site's own form, as a player would (the stand-in's default
// user), and answers the front page it then shows.
inline std::string sign_in_with_form(const SiteSession& session) {
  const auto form = site_request(session, "/login");
  if (!form) throw std::runtime_error(form.error());
  std::smatch token;
  if (!std::regex_search(*form, token,
                         std::regex(R"re(name="csrf_token" value="([0-9a-f]+)")re"))) {
    throw std::runtime_error("the sign-in page has no token");
  }
  const auto posted = site_request(
      session, "/login",
      SiteForm{{"csrf_token", token[1]}, {"login", "steve"}, {"password", "creeper"}});
  if (!posted) throw std::runtime_error(posted.error());
  if (!posted->empty()) throw std::runtime_error("the sign-in was refused");
  const auto front = site_request(session, "/");
  if (!front) throw std::runtime_error(front.error());
  return *front;
}

}  // namespace velmoran::auth
