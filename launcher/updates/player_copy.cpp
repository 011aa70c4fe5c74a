#include "updates/player_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/program_file.h"
#include "os/system.h"
#include "updates/version_probe.h"

namespace velmoran::updates {
namespace {

namespace fs = std::filesystem;

bool is_own_executable(const fs::path& file) {
  struct stat info{};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & S_IXUSR) != 0;
}

// A program that runs from the copy's folder is the copy itself, or a new release being
// asked its version before it is switched in: neither may run or remove what lies there.
bool runs_from_copy_folder(const std::optional<fs::path>& program, const fs::path& copy) {
  return program && program->parent_path() == copy.parent_path();
}

}  // namespace

std::optional<fs::path> player_copy_path() {
  const auto data = os::user_data_folder();
  if (!data) return std::nullopt;
  return *data / "velmoran" / "launcher" / "velmoran-launcher";
}

PlayerCopyVerdict judge_player_copy(const fs::path& copy, const std::optional<fs::path>& program,
                                    std::string_view own_version,
                                    std::chrono::milliseconds probe_limit) {
  struct stat info{};
  if (runs_from_copy_folder(program, copy) || ::lstat(copy.c_str(), &info) != 0) {
    return PlayerCopyVerdict::absent;
  }
  if (!is_own_executable(copy)) return PlayerCopyVerdict::left_alone;
  const auto own = parse_semantic_version(own_version);
  const auto output = probe_version_output(copy, probe_limit);
  const auto theirs = output ? version_of_output(*output) : std::nullopt;
  if (own && theirs && compare_precedence(*theirs, *own) > 0) return PlayerCopyVerdict::newer;
  ::unlink(copy.c_str());
  return PlayerCopyVerdict::removed;
}

void run_newer_player_copy(int argc, const char* const* argv, std::string_view own_version) {
  const auto copy = player_copy_path();
  if (!copy || judge_player_copy(*copy, os::running_executable(), own_version,
                                 VERSION_PROBE_LIMIT) != PlayerCopyVerdict::newer) {
    return;
  }
  std::vector<char*> arguments{const_cast<char*>(copy->c_str())};
  for (int i = 1; i < argc; ++i) arguments.push_back(const_cast<char*>(argv[i]));
  arguments.push_back(nullptr);
  ::execv(copy->c_str(), arguments.data());
  // A copy that cannot be executed after all leaves this program to run.
}

}  // namespace velmoran::updates
