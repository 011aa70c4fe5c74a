#include "game/managed_mods.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common/io_error.h"
#include "common/json_reader.h"
#include "game/marker_file.h"
#include "game/safe_path.h"
#include "game/game_context.h"
#include "os/file_io.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;

// Deletes the regular file at a manifest path under "mods/"; a folder or a missing file is
// left alone.
Status remove_mod_file(const fs::path& instance_folder, std::string_view manifest_path) {
  auto path = safe_build_path(instance_folder, manifest_path);
  if (!path) return fail(path.error());
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return fail(io_error_message(BUILD_FILES_ERROR, errno));
  }
  if (!S_ISREG(info.st_mode)) return {};
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return fail(io_error_message(BUILD_FILES_ERROR, errno));
  }
  return {};
}

}  // namespace


bool is_mod_path(std::string_view manifest_path) { return manifest_path.starts_with(MODS_PREFIX); }

std::vector<std::string> read_managed_list(const std::filesystem::path& instance_folder) {
  const auto text = os::read_whole_file(instance_folder / MANAGED_LIST_FILE);
  if (!text) return {};
  auto value = json::parse(*text);
  if (!value || !value->is<json::Array>()) return {};
  std::vector<std::string> paths;
  for (const auto& item : value->get<json::Array>()) {
    if (!item.is<std::string>()) return {};
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

std::string render_managed_list(const std::vector<std::string>& paths) {
  return nlohmann::json(paths).dump(-1, ' ', /*ensure_ascii=*/false,
                                    nlohmann::json::error_handler_t::replace);
}

Status write_managed_list(const std::filesystem::path& instance_folder,
                          const std::vector<std::string>& paths) {
  return write_marker_file(instance_folder / MANAGED_LIST_FILE, render_managed_list(paths));
}

// Removes the mods that an earlier run placed and that are no longer selected, and the files of
// optional mods that are not wanted now; then records what this run placed. A path that this run
// selected is never removed, even when the manifest also lists it for another platform or option.
Status prune_managed_mods(const fs::path& instance_folder, const Manifest& manifest,
                          const std::vector<PackFile>& selected,
                          const std::function<bool(const PackFile&)>& is_wanted) {
  const auto old_list = read_managed_list(instance_folder);
  std::vector<std::string> new_list;
  std::unordered_set<std::string_view> placed;
  for (const auto& file : selected) {
    if (is_mod_path(file.path) && placed.insert(file.path).second) new_list.push_back(file.path);
  }

  for (const auto& entry : old_list) {
    if (!is_mod_path(entry) || placed.contains(entry)) continue;
    if (auto removed = remove_mod_file(instance_folder, entry); !removed) return removed;
  }
  for (const auto& file : manifest.files) {
    if (!file.option || !is_mod_path(file.path) || placed.contains(file.path)) continue;
    if (is_wanted(file)) continue;
    if (auto removed = remove_mod_file(instance_folder, file.path); !removed) return removed;
  }
  return write_managed_list(instance_folder, new_list);
}

}  // namespace velmoran::game
