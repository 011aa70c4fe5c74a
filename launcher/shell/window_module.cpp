#include "shell/window_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "shell/shell.h"

namespace velmoran::shell {
namespace {

namespace fs = std::filesystem;

// Where the module lies, relative to the folder of the running program: in the installed
// layout (bin/ beside lib/<architecture>/velmoran-launcher/) and in the build tree (side by
// side).
constexpr std::string_view WINDOW_MODULE_FOLDERS[] = {"../" VELMORAN_WINDOW_MODULE_DIR, "."};

// The module is looked for only beside the running program itself, never on a search path,
// so nothing in the environment can put another library in its place.
std::expected<ShellStart, std::string> open_window_module() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find the launcher's own program: " + error.message());
  for (const std::string_view folder : WINDOW_MODULE_FOLDERS) {
    const fs::path candidate = program.parent_path() / folder / WINDOW_MODULE_NAME;
    if (!fs::exists(candidate, error)) continue;
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::unexpected(std::string(dlerror()));
    const auto* start = static_cast<const ShellStart*>(dlsym(module, WINDOW_MODULE_ENTRY));
    if (start == nullptr || *start == nullptr) {
      return std::unexpected(candidate.string() + " has no " + WINDOW_MODULE_ENTRY);
    }
    return *start;
  }
  return std::unexpected("the window module " + std::string(WINDOW_MODULE_NAME) +
                         " is missing beside " + program.string());
}

}  // namespace

StartedShell Shell::start(int& argc, char**& argv, std::string_view application_id) {
  // A module opened before is found loaded (and counted once more); none is ever closed.
  const auto start = open_window_module();
  if (!start) return std::unexpected(start.error());
  return (*start)(argc, argv, application_id);
}

}  // namespace velmoran::shell
