#include "game/managed_mods.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "game/marker_file.h"

namespace velmoran {

bool is_mod_path(std::string_view manifest_path) { return manifest_path.starts_with(MODS_PREFIX); }

std::vector<std::string> read_managed_list(const std::filesystem::path& instance_folder) {
  std::ifstream in(instance_folder / MANAGED_LIST_FILE, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  auto value = json::parse(text.str());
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

}  // namespace velmoran
