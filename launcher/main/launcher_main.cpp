/*
 * Entry path of the process: it resets inherited signals and hardens the standard streams, lets a
 * newer player copy run first, then picks one mode and returns that mode's exit status.
 */
#include "main/launcher_main.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "main/headless.h"
#include "main/windowed.h"
#include "common/identity.h"
#include "os/system.h"
#include "updates/player_copy.h"

namespace velmoran::main {

LaunchMode select_mode(std::span<const char* const> arguments) {
  // Matches whole arguments only and skips null entries. For example, "--version=1" does not match
  // "--version", but a program path equal to the option does.
  const auto given = [&](std::string_view option) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const char* argument) { return argument != nullptr && argument == option; });
  };
  // This is tested before the prepare option, so "--prepare-minigame --version" still prints the
  // version.
  if (given("--version")) return LaunchMode::version;
  if (given("--prepare-minigame")) return LaunchMode::prepare_minigame;
  return LaunchMode::windowed;
}

int launcher_main(int argc, const char* const* argv, const BuildConfig& config) {
  os::reset_inherited_signals();
  os::harden_standard_streams();
  // Before any mode: a newer copy that a self-update left in the player's folder runs instead.
  updates::run_newer_player_copy(argc, argv, config.version);
  const auto mode = select_mode(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  switch (mode) {
    case LaunchMode::version:
      os::write_line(STDOUT_FILENO, std::string(PRODUCT_NAME) + " " + std::string(config.version));
      return 0;
    case LaunchMode::prepare_minigame:
      return run_prepare_minigame(config);
    case LaunchMode::windowed:
      return run_windowed(std::span<const char* const>(argv, static_cast<std::size_t>(argc)),
                          config);
  }
  // Reached only for a mode value outside the enum's three.
  return 1;
}

}  // namespace velmoran::main
