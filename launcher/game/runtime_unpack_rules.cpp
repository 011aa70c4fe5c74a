#include "game/runtime_unpack_rules.h"

#include <functional>
#include <map>
#include <memory>

namespace velmoran::game {
namespace {

// The system stops following links after this many in one lookup; a chain longer than that
// leads nowhere.
constexpr int MAX_LINK_HOPS = 40;

bool is_drive_prefix(std::string_view piece) {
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
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (!visit(piece)) return;
  }
}

}  // namespace

namespace {

std::optional<PathComponents> components_of(std::string_view name, bool step_back) {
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
  if (walk.verdict != LinkVerdict::inside) walk.resolved.clear();
  return walk;
}

const std::string* PlacedLinks::target_of(const std::string& path) const {
  const auto found = links_.find(path);
  return found == links_.end() ? nullptr : &found->second;
}

namespace {

// The placed links as a tree of their path's names, so that following a target looks up one
// name per step instead of rebuilding and hashing the whole path so far at every step (which
// made long targets cost the square of their length).
struct LinkNode {
  std::map<std::string, std::unique_ptr<LinkNode>, std::less<>> children;
  const std::string* target = nullptr;  // when a link stands here
};

enum class Walk { inside, outside, gave_up };

class LinkTree {
 public:
  explicit LinkTree(const std::unordered_map<std::string, std::string>& links) {
    for (const auto& [path, target] : links) {
      LinkNode* node = &root_;
      for_each_piece(path, [&](std::string_view piece) {
        auto& child = node->children[std::string(piece)];
        if (!child) child = std::make_unique<LinkNode>();
        node = child.get();
        return true;
      });
      node->target = &target;
    }
  }

  // Where a walk stands: for each folder of the location, its node in the tree, or null once
  // the location has left every link's path.
  using Trail = std::vector<const LinkNode*>;

  // The trail of the folder that holds the link at `path`.
  Trail folder_of(std::string_view path) const {
    Trail trail;
    for_each_piece(path, [&](std::string_view piece) {
      trail.push_back(step(trail, piece));
      return true;
    });
    trail.pop_back();
    return trail;
  }

  // Moves the trail along target as the system resolves it: a piece that names a placed link
  // is replaced by that link's own target, followed from the link's folder.
  Walk follow(Trail& trail, std::string_view target, int& hops) const {
    Walk result = Walk::inside;
    for_each_piece(target, [&](std::string_view piece) {
      if (piece == "..") {
        if (trail.empty()) {
          result = Walk::outside;
          return false;
        }
        trail.pop_back();
        return true;
      }
      const LinkNode* node = step(trail, piece);
      if (node == nullptr || node->target == nullptr) {
        trail.push_back(node);
        return true;
      }
      if (++hops > MAX_LINK_HOPS) {
        result = Walk::gave_up;
        return false;
      }
      result = follow(trail, *node->target, hops);
      return result == Walk::inside;
    });
    return result;
  }

 private:
  const LinkNode* step(const Trail& trail, std::string_view piece) const {
    const LinkNode* here = trail.empty() ? &root_ : trail.back();
    if (here == nullptr) return nullptr;
    const auto found = here->children.find(piece);
    return found == here->children.end() ? nullptr : found->second.get();
  }

  LinkNode root_;
};

}  // namespace

bool PlacedLinks::all_inside() const {
  const LinkTree tree(links_);
  for (const auto& [path, target] : links_) {
    LinkTree::Trail trail = tree.folder_of(path);
    int hops = 0;
    if (tree.follow(trail, target, hops) == Walk::outside) return false;
  }
  return true;
}

}  // namespace velmoran::game
