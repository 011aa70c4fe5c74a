// Where the window's toolkit comes from: the window module (GtkShell and the function that
// starts it), whose bytes the program carries inside itself. Shell::start, called once per
// process, loads it from a sealed in-memory file; it stays loaded until the process ends.
// Nothing is read from beside the program, so a program and its window always come from the
// same build.
//
// Threads: Shell::start belongs to the main thread; make_sealed_file may run on any. The
// embedded bytes are read-only data.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmoran::shell {

class Shell;

using StartedShell = std::expected<std::unique_ptr<Shell>, std::string>;
using ShellStart = StartedShell (*)(int& argc, char**& argv, std::string_view application_id);

// The module's one exported symbol: a `const ShellStart` that points at its start function.
inline constexpr const char* WINDOW_MODULE_ENTRY = "velmoran_window_start";

// An open in-memory file, closed when this goes away (the loader keeps its own mappings).
class SealedFile {
 public:
  explicit SealedFile(int fd) : fd_(fd) {}
  SealedFile(SealedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SealedFile& operator=(SealedFile&&) = delete;
  ~SealedFile();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// `bytes` in an anonymous in-memory file whose contents, size and seals can no longer change:
// nothing in this process or outside it can alter the code between the write and the dlopen,
// and no file on disk is involved that another program could replace.
std::expected<SealedFile, std::string> make_sealed_file(std::span<const unsigned char> bytes);

}  // namespace velmoran::shell
