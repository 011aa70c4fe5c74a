#include "runtime_archives.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace velmoran::test {

void make_archive(const std::filesystem::path& out, const std::string& format,
                  const std::vector<ArchiveItem>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) {
    nlohmann::json entry = {{"name", item.name}, {"type", item.type}, {"data", item.data},
                            {"target", item.target}, {"no_mode", item.no_mode},
                            {"stored", item.stored}, {"repeat", item.repeat}};
    if (item.mode) entry["mode"] = *item.mode;
    if (item.system) entry["system"] = *item.system;
    list.push_back(std::move(entry));
  }
  ChildOptions options;
  options.arguments = {VELMORAN_TEST_PYTHON, VELMORAN_RUNTIME_ARCHIVE_SCRIPT, out.string(), format,
                       list.dump()};
  options.environment = base_environment();
  const ChildResult result = run_child(VELMORAN_TEST_PYTHON, options);
  if (result.exit_status != 0) throw std::runtime_error("make_archive.py failed: " + result.err);
}

TreePicture picture_tree(const std::filesystem::path& root,
                         const std::vector<std::string>& skipped) {
  namespace fs = std::filesystem;
  TreePicture picture;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (std::ranges::find(skipped, relative) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status status = it->symlink_status();
    std::string what = "other";
    if (fs::is_symlink(status)) {
      what = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      what = "dir";
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      what = "file:" + content.str();
    }
    picture[relative] = what;
  }
  return picture;
}

}  // namespace velmoran::test
