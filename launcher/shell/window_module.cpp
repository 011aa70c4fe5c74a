/*
 * Finds the window module's bytes linked into this program and copies them into a sealed memfd. It
 * loads that file through its /proc/self/fd path with dlopen and looks up the exported ShellStart
 * pointer, which Shell::start then calls. Each step's failure becomes an error text for the
 * caller; the loaded module is not closed here.
 */
#include "shell/window_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "shell/shell.h"

// The module's bytes, placed by the program's image object (window_module_image.cpp, generated
// at build time). Weak: the test programs that link this layer without a window stay linkable,
// and their window start says the module is not there instead of failing to link.
extern "C" {
[[gnu::weak]] extern const unsigned char velmoran_window_module_begin[];
[[gnu::weak]] extern const unsigned char velmoran_window_module_end[];
}

namespace velmoran::shell {
namespace {

using Opened = std::expected<void*, std::string>;

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::span<const unsigned char> embedded_module() {
  // Both weak symbols are null when no image object was linked, and the empty span then makes
  // open_window_module report that.
  if (velmoran_window_module_begin == nullptr || velmoran_window_module_end == nullptr) return {};
  return {velmoran_window_module_begin, velmoran_window_module_end};
}

bool write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // A write interrupted by a signal is retried, and a short write moves the span past what was
    // written. An error or a zero-byte write gives up.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

Opened load_sealed(std::span<const unsigned char> bytes) {
  const auto file = make_sealed_file(bytes);
  if (!file) return std::unexpected(file.error());
  // dlopen needs a path, so the memfd is named through this process's fd directory. The SealedFile
  // closes the descriptor on return, after dlopen has mapped the file.
  const std::string path = "/proc/self/fd/" + std::to_string(file->fd());
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::unexpected(std::string(::dlerror()));
  return module;
}

Opened open_window_module() {
  const auto bytes = embedded_module();
  if (bytes.empty()) return std::unexpected("this program was built without its window module");
  return load_sealed(bytes);
}

std::expected<ShellStart, std::string> window_module_start() {
  const auto module = open_window_module();
  if (!module) return std::unexpected(module.error());
  const auto* start = static_cast<const ShellStart*>(::dlsym(*module, WINDOW_MODULE_ENTRY));
  // dlsym yields the address of the exported variable, so both that address and the pointer stored
  // there must be non-null.
  if (start == nullptr || *start == nullptr) {
    return std::unexpected(std::string("the window module has no ") + WINDOW_MODULE_ENTRY);
  }
  return *start;
}

}  // namespace

SealedFile::~SealedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<SealedFile, std::string> make_sealed_file(std::span<const unsigned char> bytes) {
  SealedFile file(::memfd_create("velmoran-window", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (file.fd() < 0) {
    return std::unexpected(system_error("cannot create the window module's memory file"));
  }
  if (!write_all(file.fd(), bytes)) {
    return std::unexpected(system_error("cannot write the window module's memory file"));
  }
  // Sealing after the write freezes contents and size, and F_SEAL_SEAL stops any later change to
  // the seals.
  if (::fcntl(file.fd(), F_ADD_SEALS,
              F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
    return std::unexpected(system_error("cannot seal the window module's memory file"));
  }
  return file;
}

StartedShell Shell::start(int& argc, char**& argv, std::string_view application_id) {
  const auto start = window_module_start();
  if (!start) return std::unexpected(start.error());
  return (*start)(argc, argv, application_id);
}

}  // namespace velmoran::shell
