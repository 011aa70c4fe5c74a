/*
 * Applies the archive's path rules to entry names and link targets. for_each_piece splits text at
 * "/" and drops empty and "." pieces. components_of then refuses names that could leave the
 * folder, walk_link_target walks one target by its text alone, and PlacedLinks::follow resolves
 * each target through the other placed links, as the system would. Nothing is shared between
 * calls.
 */
#include "game/runtime_unpack_rules.h"

namespace velmoran::game {
namespace {

// The system stops following links after this many in one lookup; a chain longer than that
// leads nowhere.
constexpr int MAX_LINK_HOPS = 40;

bool is_drive_prefix(std::string_view piece) {
  // Only an ASCII letter followed by ':' counts, so "C:" and "c:x" match while "1:" does not.
  if (piece.size() < 2 || piece[1] != ':') return false;
  const char letter = piece[0];
  return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

// Calls visit(piece) for each piece between "/" that is neither empty nor ".", until it
// answers false.
template <class Visit>
void for_each_piece(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view piece = text.substr(0, slash);
    // After the last piece the text becomes empty, which ends the loop: "a//b/" gives "a" and "b".
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (!visit(piece)) return;
  }
}

}  // namespace

namespace {

std::optional<PathComponents> components_of(std::string_view name, bool step_back) {
  // The two-byte view keeps the NUL in the set; a plain literal would end at it.
  if (name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  if (name.starts_with('/')) return std::nullopt;
  PathComponents components;
  bool safe = true;
  bool first = true;
  for_each_piece(name, [&](std::string_view piece) {
    const bool drive = first && is_drive_prefix(piece);
    first = false;
    // A drive prefix is checked only in the first piece. With step_back, "a/../b" gives {"b"},
    // while "a/../../b" is refused at the second "..", where nothing is left to take back.
    if (drive || (piece == ".." && (!step_back || components.empty()))) {
      safe = false;
      return false;
    }
    if (piece == "..") {
      components.pop_back();
    } else {
      components.emplace_back(piece);
    }
    return true;
  });
  if (!safe) return std::nullopt;
  return components;
}

}  // namespace

std::optional<PathComponents> entry_components(std::string_view name) {
  return components_of(name, /*step_back=*/false);
}

std::optional<PathComponents> zip_entry_components(std::string_view name) {
  return components_of(name, /*step_back=*/true);
}

std::string join_components(const PathComponents& components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) path += '/';
    path += components[i];
  }
  return path;
}

LinkWalk walk_link_target(PathComponents base, std::string_view target) {
  if (target.empty() || target.starts_with('/') ||
      target.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return {LinkVerdict::unsafe, {}};
  }
  // The walk starts from base, so each ".." first takes back one of its names before it can climb
  // above the top.
  LinkWalk walk{LinkVerdict::inside, std::move(base)};
  bool first = true;
  for_each_piece(target, [&](std::string_view piece) {
    if (first && is_drive_prefix(piece)) {
      walk.verdict = LinkVerdict::unsafe;
      return false;
    }
    first = false;
    if (piece != "..") {
      walk.resolved.emplace_back(piece);
      return true;
    }
    if (walk.resolved.empty()) {
      walk.verdict = LinkVerdict::outside;
      return false;
    }
    walk.resolved.pop_back();
    return true;
  });
  // Only an inside verdict carries a resolved path.
  if (walk.verdict != LinkVerdict::inside) walk.resolved.clear();
  return walk;
}

const std::string* PlacedLinks::target_of(const std::string& path) const {
  const auto found = links_.find(path);
  return found == links_.end() ? nullptr : &found->second;
}

bool PlacedLinks::all_inside() const {
  for (const auto& [path, target] : links_) {
    PathComponents location = *entry_components(path);
    // The walk starts in the folder that holds the link.
    location.pop_back();
    int hops = 0;
    // A gave_up walk does not fail the check; only a walk that climbs above the top does.
    if (follow(location, target, hops) == Walk::outside) return false;
  }
  return true;
}

// Moves location along target as the system resolves it: a piece that names a placed link is
// replaced by that link's own target, followed from the link's folder.
PlacedLinks::Walk PlacedLinks::follow(PathComponents& location, std::string_view target,
                                      int& hops) const {
  Walk result = Walk::inside;
  for_each_piece(target, [&](std::string_view piece) {
    if (piece == "..") {
      if (location.empty()) {
        result = Walk::outside;
        return false;
      }
      location.pop_back();
      return true;
    }
    location.emplace_back(piece);
    // A piece that names a placed link is taken back and that link's target is followed from its
    // folder. With s -> "." and t -> "s/..", "s" resolves to the top, and the ".." after it leads
    // outside.
    const std::string* next = target_of(join_components(location));
    if (next == nullptr) return true;
    // The hop count is shared by every nested follow within one link's walk.
    if (++hops > MAX_LINK_HOPS) {
      result = Walk::gave_up;
      return false;
    }
    location.pop_back();
    result = follow(location, *next, hops);
    return result == Walk::inside;
  });
  return result;
}

}  // namespace velmoran::game
