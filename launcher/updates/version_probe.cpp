/*
 * Runs a launcher program once with --version and reads back the version it names.
 * probe_version_output runs the program with empty standard input, a time limit and an output cap.
 * version_of_output then accepts only one line made of PRODUCT_NAME, a space and a version.
 * version_line builds that same line without its line feed.
 */
#include "updates/version_probe.h"

#include "common/identity.h"
#include "os/helper_process.h"

namespace velmoran::updates {
namespace {

// Far more than a version line; a program that prints more is not the launcher.
constexpr std::size_t MAX_VERSION_OUTPUT = 4096;

}  // namespace

std::string version_line(std::string_view version) {
  return std::string(PRODUCT_NAME) + " " + std::string(version);
}

std::optional<std::string> probe_version_output(const std::filesystem::path& program,
                                                std::chrono::milliseconds limit) {
  os::HelperCall call;
  call.program = program.string();
  call.argv = {program.string(), "--version"};
  call.time_limit = limit;
  call.max_output = MAX_VERSION_OUTPUT;
  call.inherit_environment = true;
  return os::run_helper(call, "");
}

std::optional<SemanticVersion> version_of_output(std::string_view output) {
  const std::string prefix = std::string(PRODUCT_NAME) + " ";
  // Both ends are checked before either is cut off: "PRODUCT_NAME 1.2.3\n" leaves "1.2.3", and
  // output without a final line feed gives none.
  if (!output.starts_with(prefix) || !output.ends_with('\n')) return std::nullopt;
  output.remove_prefix(prefix.size());
  output.remove_suffix(1);
  // A line feed left inside means more than one line, which is refused.
  if (output.find('\n') != std::string_view::npos) return std::nullopt;
  return parse_semantic_version(output);
}

}  // namespace velmoran::updates
