/*
 * Builds test archives through one long-lived Python writer and draws a folder tree as a map from
 * relative path to a short description, for tests to compare with an expected map. make_archive
 * turns each ArchiveItem into a JSON object, sends the whole archive as one request line, and
 * waits for an "ok" line back before returning. picture_tree walks the tree without following
 * links. It records each link by its target, each folder as "dir", each regular file by its
 * content and anything else as "other", and leaves out named entries together with everything
 * below them.
 */
#include "runtime_archives.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "server_process.h"


namespace velmoran::test {

namespace {

// One make_archive.py --serve for the whole test binary: starting Python costs far more than
// writing a small archive. Its standard input and output are one socket, so a writer that has
// died shows as a failed send (no SIGPIPE) or an empty answer. Called from the test thread only.
class ArchiveWriter {
 public:
  // Both ends are close-on-exec. dup2 onto descriptors 0 and 1 clears that flag on the copies, so
  // the child keeps only its standard input and output. Its environment holds nothing but LANG.
  ArchiveWriter() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    std::string python = VELMORAN_TEST_PYTHON;
    std::string script = VELMORAN_RUNTIME_ARCHIVE_SCRIPT;
    std::string serve = "--serve";
    char* argv[] = {python.data(), script.data(), serve.data(), nullptr};
    std::string locale = "LANG=C.UTF-8";
    char* envp[] = {locale.data(), nullptr};
    const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the child's end, so once the child exits a read returns end of
    // file instead of blocking.
    close(ends[1]);
    socket_ = ends[0];
    // posix_spawn reports failure through its return value, not through errno.
    if (spawned != 0) throw std::runtime_error("cannot start make_archive.py");
  }
  ~ArchiveWriter() {
    close(socket_);  // end of its input: the writer ends
    // Waiting is retried after a signal so the child is always reaped.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  void write(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    // send may write only part of the line, so the loop continues from the byte count already
    // sent.
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("make_archive.py is gone");
      sent += static_cast<std::size_t>(n);
    }
    const std::string answer = read_line();
    if (answer != "ok") throw std::runtime_error("make_archive.py failed: " + answer);
  }

 private:
  // Reading one byte at a time consumes nothing past the newline. At end of file the partial line
  // is returned, so a dead writer shows as an empty answer and write throws.
  std::string read_line() {
    std::string line;
    char c = 0;
    while (true) {
      const ssize_t n = read(socket_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') return line;
      line += c;
    }
  }

  pid_t pid_ = -1;
  int socket_ = -1;
};

}  // namespace

void make_archive(const std::filesystem::path& out, const std::string& format,
                  const std::vector<ArchiveItem>& items) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) {
    nlohmann::json entry = {{"name", item.name}, {"type", item.type}, {"data", item.data},
                            {"target", item.target}, {"no_mode", item.no_mode},
                            {"stored", item.stored}, {"repeat", item.repeat}};
    // mode and system are sent only when set; every other field is always present.
    if (item.mode) entry["mode"] = *item.mode;
    if (item.system) entry["system"] = *item.system;
    list.push_back(std::move(entry));
  }
  // Started on the first call and shared by every later archive until the program exits.
  static ArchiveWriter writer;
  writer.write({{"out", out.string()}, {"format", format}, {"entries", std::move(list)}});
}

TreePicture picture_tree(const std::filesystem::path& root,
                         const std::vector<std::string>& skipped) {
  namespace fs = std::filesystem;
  TreePicture picture;
  std::error_code error;
  // The error_code overloads turn a missing root into an empty picture instead of an exception.
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    // The full relative path must match. Disabling recursion also drops everything below a skipped
    // folder.
    if (std::ranges::find(skipped, relative) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    // symlink_status describes the link itself, so links are never followed during the walk.
    const fs::file_status status = it->symlink_status();
    std::string what = "other";
    if (fs::is_symlink(status)) {
      what = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      what = "dir";
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      what = "file:" + content.str();
    }
    picture[relative] = what;
  }
  return picture;
}

}  // namespace velmoran::test
