#include "update_support.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "temp_dir.h"

namespace velmoran::test {
namespace {

// Capabilities belong to each thread: clearing them here leaves the rest of the test process
// as it was.
void drop_file_privileges_of_this_thread() {
  // Version 3 of the capability header takes two data structs, one for capability numbers 0 to 31
  // and one for 32 to 63; pid 0 addresses the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    // All three cleared capabilities have numbers below 32, so only the first struct's effective
    // bits change; the permitted set is left alone.
    data[0].effective &= ~(1u << capability);
  }
  if (syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
}

}  // namespace

MadeRelease make_release(const std::filesystem::path& folder, const MinisignTestKey& key,
                         const std::string& version, const std::string& url_base,
                         const std::filesystem::path& executable) {
  ChildOptions options;
  options.arguments = {VELMORAN_RELEASE_TOOL, "--executable", executable.string(),
                       "--version",           version,        "--secret-key",
                       key.secret_file.string(), "--url-base", url_base,
                       "--out",               folder.string()};
  options.environment = base_environment();
  // The tool runs as it would for a release manager: its own interpreter line finds python3.
  const auto result = run_child(VELMORAN_RELEASE_TOOL, options);
  // A nonzero exit throws with the tool's stderr in the message, before any of its output is read.
  if (result.exit_status != 0) throw std::runtime_error("make-release failed: " + result.err);
  MadeRelease release;
  // The package name is rebuilt from the version alone, so it must match the file the tool wrote
  // into folder for the read below to find it.
  release.name = "velmoran-launcher-" + version + "-linux-x86_64";
  release.package = folder / release.name;
  release.package_bytes = read_file(release.package);
  release.manifest = nlohmann::json::parse(read_file(folder / "latest.json"));
  return release;
}

std::string stand_in_build(const std::string& build) {
  return read_file(VELMORAN_STAND_IN) + "\n" + build + "\n";
}

StandInRecord read_stand_in_record(const std::filesystem::path& file) {
  const auto text = read_file(file);
  const auto line_end = text.find('\n');
  if (line_end == std::string::npos) throw std::runtime_error("no build line in the record");
  // Text before the first newline is the build; a record without any newline is rejected above.
  StandInRecord record{text.substr(0, line_end), {}};
  std::string_view rest = std::string_view(text).substr(line_end + 1);
  // Each NUL ends one argument, so "b2\nx\0\0y" gives {"x", "", "y"}. A trailing NUL adds no empty
  // last argument, because the loop stops once rest is empty. A last piece with no NUL runs to the
  // end of the text.
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    record.arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return record;
}

// The lambdas capture this, so the StandInHandOver must outlive the callbacks it returns.
// Releasing and reclaiming only count their calls, and reclaiming reports success every time.
updates::InstanceHandOver StandInHandOver::calls() {
  return {[this] { ++released; },
          [this] {
            ++reclaimed;
            return true;
          },
          [](pid_t pid, std::chrono::milliseconds) {
            int status = 0;
            return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0;
          }};
}

void run_as_plain_user(const std::function<void()>& work) {
  std::exception_ptr failure;
  // Capturing by reference holds because join returns before work and failure go out of scope.
  std::thread thread([&] {
    try {
      if (geteuid() == 0) drop_file_privileges_of_this_thread();
      work();
    } catch (...) {
      // An exception cannot leave the thread, so it is stored here and rethrown on the caller's
      // thread after join.
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velmoran::test
