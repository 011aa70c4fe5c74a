// What both page targets demand of the facts read from any page: a name shown for a signed-in
// player is never empty and never longer than the launcher shows.
#pragma once

#include <cstdlib>
#include <string>

#include "auth/page_reader.h"

inline void require_facts_within_limits(const velmoran::auth::PageFacts& facts) {
  if (!facts.account) return;
  const std::string& name = facts.account->name;
  if (name.empty() || velmoran::auth::first_chars(name, velmoran::auth::MAX_PLAYER_NAME_CHARS)
                          .size() != name.size()) {
    std::abort();
  }
}
