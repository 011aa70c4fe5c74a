// Test archives for the runtime unpacking, written by make_archive.py from a list of entries
// (one writer process serves the whole test binary), and a picture of a folder tree for
// checking what an unpacking left behind. For the test thread only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmoran::test {

struct ArchiveItem {
  std::string name{};
  std::string type = "file";  // file, dir, symlink, hardlink, fifo, chardev, blockdev
  std::string data{};
  std::optional<int> mode{};
  std::string target{};       // of a symbolic or hard link
  std::optional<int> system{};  // ZIP: 3 Unix (the default), 0 MS-DOS
  bool no_mode = false;        // ZIP: no Unix mode stored
  bool stored = false;         // ZIP: no compression
  int repeat = 1;              // data repeated this many times
};

// format: "zip", "tar.gz", "tar" (not compressed) or "tar.gz.gz" (compressed twice).
void make_archive(const std::filesystem::path& out, const std::string& format,
                  const std::vector<ArchiveItem>& items);

// Every path below root (links not followed) with what it is: "dir", "file:<content>",
// "link:<target>" or "other". Paths for which skip answers true are left out with all below.
using TreePicture = std::map<std::string, std::string>;
TreePicture picture_tree(const std::filesystem::path& root,
                         const std::vector<std::string>& skipped = {});

}  // namespace velmoran::test
