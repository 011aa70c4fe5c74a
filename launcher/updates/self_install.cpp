#include "updates/self_install.h"

#include "os/process.h"
#include "os/program_file.h"

namespace velmoran::updates {

std::optional<InstallTarget> running_install_target() {
  auto executable = os::running_executable();
  auto arguments = os::running_arguments();
  if (!executable || !arguments) return std::nullopt;
  return InstallTarget{std::move(*executable), std::move(*arguments)};
}

std::expected<pid_t, InstallProblem> install_package(
    const InstallTarget& target, std::string_view package,
    const std::function<void()>& release_instance_lock) {
  if (os::replace_executable(target.executable, package) != 0) {
    return std::unexpected(InstallProblem::cannot_write);
  }
  // Before the start: a new copy that found the lock taken would hand over to this one and end.
  if (release_instance_lock) release_instance_lock();
  // The new copy keeps this one's output and folder; its argv[0] is the file it runs from.
  os::ProcessSpec spec;
  spec.program = target.executable;
  if (!target.arguments.empty()) {
    spec.arguments.assign(target.arguments.begin() + 1, target.arguments.end());
  }
  const auto started = os::start_detached_process(spec);
  if (!started) return std::unexpected(InstallProblem::cannot_start);
  return *started;
}

}  // namespace velmoran::updates
