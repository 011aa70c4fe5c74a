#include "updates/self_install.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/process.h"
#include "os/program_file.h"
#include "updates/player_copy.h"

namespace velmoran::updates {
namespace {

namespace fs = std::filesystem;

// The new file, written beside the path it is to take.
struct Staged {
  fs::path file;
  fs::path target;
};

// The places a new program may go, best first: over the running program when this user may
// replace it, else as the player's own copy.
std::vector<fs::path> install_places(const InstallTarget& target) {
  std::vector<fs::path> places;
  if (target.executable &&
      os::replaceable_by(*target.executable, ::getuid(), target.system_folder)) {
    places.push_back(*target.executable);
  }
  if (target.player_copy && (places.empty() || places.front() != *target.player_copy)) {
    places.push_back(*target.player_copy);
  }
  return places;
}

bool make_private_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  ::chmod(folder.c_str(), 0700);
  return fs::is_directory(folder, error);
}

std::optional<Staged> stage(const InstallTarget& target, std::string_view package) {
  for (const fs::path& place : install_places(target)) {
    if (target.player_copy && place == *target.player_copy &&
        !make_private_folders(place.parent_path())) {
      continue;
    }
    os::remove_install_leftovers(place);
    if (auto file = os::write_beside(place, package)) return Staged{std::move(*file), place};
  }
  return std::nullopt;
}

bool says_version(const fs::path& file, std::string_view version, std::chrono::milliseconds limit) {
  const auto output = probe_version_output(file, limit);
  return output && *output == version_line(version) + "\n";
}

std::optional<pid_t> start_program(const fs::path& file, const std::vector<std::string>& arguments) {
  // The new copy keeps this one's output and folder; its argv[0] is the file it runs from.
  os::ProcessSpec spec;
  spec.program = file;
  if (!arguments.empty()) spec.arguments.assign(arguments.begin() + 1, arguments.end());
  const auto started = os::start_detached_process(spec);
  if (!started) return std::nullopt;
  return *started;
}

void stop_program(pid_t pid) {
  ::kill(pid, SIGKILL);
  (void)os::wait_for_exit(pid);
}

// The way back after a start that failed: the old file where it was, or no file at all where
// there was none before.
void put_back(const std::optional<fs::path>& kept, const fs::path& target) {
  if (kept && os::move_into_place(*kept, target)) return;
  if (!kept) ::unlink(target.c_str());
}

}  // namespace

InstallTarget running_install_target() {
  InstallTarget target;
  target.executable = os::running_executable();
  target.player_copy = player_copy_path();
  if (auto arguments = os::running_arguments()) target.arguments = std::move(*arguments);
  return target;
}

std::expected<pid_t, InstallProblem> install_package(const InstallTarget& target,
                                                     const InstanceHandOver& hand_over,
                                                     std::string_view package,
                                                     std::string_view version) {
  const auto staged = stage(target, package);
  if (!staged) return std::unexpected(InstallProblem::cannot_write);
  if (!says_version(staged->file, version, target.version_limit)) {
    ::unlink(staged->file.c_str());
    return std::unexpected(InstallProblem::not_the_release);
  }
  const auto kept = os::keep_beside(staged->target);
  if (!kept || !os::move_into_place(staged->file, staged->target)) {
    ::unlink(staged->file.c_str());
    if (kept && *kept) ::unlink((*kept)->c_str());
    return std::unexpected(InstallProblem::cannot_write);
  }

  // Before the start: a new copy that found the lock taken would hand over to this one and end.
  hand_over.release();
  const auto started = start_program(staged->target, target.arguments);
  if (started && hand_over.await_successor(*started, target.start_limit)) {
    if (*kept) ::unlink((*kept)->c_str());
    return *started;
  }
  if (started) stop_program(*started);
  put_back(*kept, staged->target);
  hand_over.reclaim();
  return std::unexpected(InstallProblem::cannot_start);
}

}  // namespace velmoran::updates
