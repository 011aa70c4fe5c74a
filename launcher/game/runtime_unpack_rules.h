// The rules that keep a runtime archive inside its folder: which entry names are acceptable,
// where a link target leads, and whether the links placed so far, followed through one another,
// stay inside. Pure functions and a plain value type; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmoran::game {

using PathComponents = std::vector<std::string>;

// The names of an archive entry's path, with "." and empty pieces (a doubled or a trailing
// "/") dropped. None for a name that could leave the folder or means something else on another
// system: a leading "/", a ".." anywhere, a drive prefix such as "C:" first, a backslash or a
// NUL. The result may be empty (the folder itself).
std::optional<PathComponents> entry_components(std::string_view name);

// The same for a ZIP entry, except that a ".." takes back the name before it, as a ZIP reader
// resolves an entry name: "a/../b" is "b", and only a ".." with no name left to take back is
// refused. Safe because a ZIP places no links that a ".." could climb through.
std::optional<PathComponents> zip_entry_components(std::string_view name);

// "a/b/c" from {"a", "b", "c"}; "" from none.
std::string join_components(const PathComponents& components, std::size_t count);
inline std::string join_components(const PathComponents& components) {
  return join_components(components, components.size());
}

enum class LinkVerdict { inside, unsafe, outside };

struct LinkWalk {
  LinkVerdict verdict = LinkVerdict::inside;
  PathComponents resolved;  // where the target leads, when inside (no link followed)
};

// Walks a link target by its text from the folder `base`: a symbolic link starts from the
// folder that holds it, a hard link from the top. "unsafe" for an empty target and for one
// that is absolute, begins with a drive prefix or holds a backslash; "outside" when a ".."
// climbs above the top.
LinkWalk walk_link_target(PathComponents base, std::string_view target);

// The symbolic links placed in one folder tree, by their path from its top. A lexical walk of
// each target is not enough: `s -> .` and then `t -> s/..` each look harmless, yet t leads to
// the parent of the top. So every target is followed the way the system would, through the
// links among the others.
class PlacedLinks {
 public:
  void add(const std::string& path, std::string target) { links_[path] = std::move(target); }
  void forget(const std::string& path) { links_.erase(path); }
  const std::string* target_of(const std::string& path) const;

  // False when any link, followed through the others, leads above the top.
  bool all_inside() const;

 private:
  enum class Walk { inside, outside, gave_up };
  Walk follow(PathComponents& location, std::string_view target, int& hops) const;

  std::unordered_map<std::string, std::string> links_;
};

}  // namespace velmoran::game
