// What the update tests share: releases made by the release tool with real minisign keys, the
// stand-in program that plays the launcher, and running code without root's file privileges.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "minisign_tool.h"
#include "updates/self_install.h"

namespace velmoran::test {

struct MadeRelease {
  std::string name;              // the package's file name
  std::filesystem::path package;  // the package file
  std::string package_bytes;
  nlohmann::json manifest;  // latest.json as the tool wrote it
};

// Runs the release tool on `executable` for `version`, signing with `key`, into `folder`.
MadeRelease make_release(const std::filesystem::path& folder, const MinisignTestKey& key,
                         const std::string& version, const std::string& url_base,
                         const std::filesystem::path& executable);

// The stand-in program's bytes followed by a line naming `build`.
std::string stand_in_build(const std::string& build);

// The arguments the stand-in records, split at their NUL bytes, and the build line before them.
struct StandInRecord {
  std::string build;
  std::vector<std::string> arguments;
};
StandInRecord read_stand_in_record(const std::filesystem::path& file);

// Stands in for the running launcher's single-instance lock: the new program counts as having
// taken over when it ran to a successful end.
struct StandInHandOver {
  int released = 0;
  int reclaimed = 0;
  updates::InstanceHandOver calls();
};

// Runs `work` on a thread of its own that, when the tests run as root, has given up the
// privilege to write where the file modes forbid it, so a read-only folder is read-only.
void run_as_plain_user(const std::function<void()>& work);

}  // namespace velmoran::test
