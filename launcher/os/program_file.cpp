#include "os/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/file_io.h"

namespace velmoran::os {
namespace {

// A new file beside `target`, made for this write only; answers its descriptor or the errno.
SysResult<UniqueFd> create_beside(const std::filesystem::path& target,
                                  std::filesystem::path& made) {
  for (int tries = 0; tries < 8; ++tries) {
    const auto name = random_name("." + target.filename().string() + ".update-");
    if (!name) return std::unexpected(name.error());
    made = target.parent_path() / *name;
    auto fd = open_file(made, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0755);
    if (fd || fd.error().value() != EEXIST) return fd;
  }
  return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

void fsync_folder(const std::filesystem::path& folder) {
  if (const auto fd = open_file(folder, O_RDONLY | O_DIRECTORY)) ::fsync(fd->get());
}

int write_new_file(int fd, std::string_view bytes) {
  // The mode given to open() passed through the umask; an executable must be 0755.
  if (::fchmod(fd, 0755) != 0) return errno;
  if (const auto written = write_all(fd, bytes); !written) return written.error().value();
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::vector<std::string>> running_arguments() {
  const auto text = read_whole_file("/proc/self/cmdline");
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::string> arguments;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

int replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path made;
  auto fd = create_beside(target, made);
  if (!fd) return fd.error().value();
  int error = write_new_file(fd->get(), bytes);
  if (error == 0) {
    if (const auto closed = fd->close(); !closed) error = closed.error().value();
  }
  if (error == 0 && ::rename(made.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(made.c_str());
    return error;
  }
  // The rename is on disk only once the folder is; a failure here leaves the new file in place,
  // which is what the caller asked for.
  fsync_folder(target.parent_path());
  return 0;
}

}  // namespace velmoran::os
