#include "main/windowed.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/identity.h"
#include "main/setup.h"
#include "os/single_instance.h"
#include "os/system.h"

namespace velmoran::main {
namespace {

int start_failure(std::string_view description) {
  os::write_line(STDERR_FILENO, std::string(START_FAILURE_PREFIX) + std::string(description));
  return 1;
}

bool automation_requested(std::span<const char* const> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
    return argument != nullptr && std::string_view(argument) == "--automation";
  });
}

}  // namespace

int run_windowed(std::span<const char* const> arguments, const BuildConfig& config) {
  // GTK may take its own options out of the list, so it gets a copy.
  std::vector<std::string> texts(arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  int argc = static_cast<int>(texts.size());
  char** argv = pointers.data();
  auto shell = shell::Shell::start(argc, argv, APP_IDENTIFIER);
  if (!shell) return start_failure(shell.error());

  // Before any setting is read: a second copy only brings the first one forward.
  const auto folder = os::single_instance_folder();
  if (!folder) return start_failure(folder.error());
  auto claim = os::claim_single_instance(*folder, APP_IDENTIFIER);
  if (!claim) return start_failure(claim.error());
  if (std::holds_alternative<os::HandedOver>(*claim)) return 0;
  auto& instance = std::get<std::unique_ptr<os::InstanceLock>>(*claim);

  if (config.allow_automation && automation_requested(arguments)) {
    (*shell)->allow_automation(PRODUCT_NAME, PRODUCT_VERSION);
  }
  auto launcher = setup_app(**shell, config);
  if (!launcher) return start_failure(launcher.error());

  launcher->state->release_single_instance_lock = [&instance]() { instance->release(); };
  (*shell)->watch_fd(instance->listening_fd(), [&instance, &shell]() {
    if (instance->accept_hand_over()) (*shell)->present_window();
  });
  (*shell)->run();
  // Command threads may still be waiting on the site or the window; the launcher is done and
  // ends here rather than tearing its state down under them.
  std::_Exit(0);
}

}  // namespace velmoran::main
