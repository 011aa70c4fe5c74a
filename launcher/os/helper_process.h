// Runs a helper program of ours on a piece of input and takes its output: the input goes to
// its standard input, its standard output comes back, its standard error goes nowhere. The
// helper gets an empty environment (unless it asks for this process's) and no other open file. A helper that overruns the time
// limit or writes more than it may is killed; one that crashes or exits with a status other
// than zero gives no output either way.
// Any thread; blocks until the helper has ended. Nothing shared, no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoran::os {

struct HelperCall {
  std::string program;             // the file to run
  std::vector<std::string> argv;   // argv[0] included
  std::chrono::milliseconds time_limit{0};
  std::size_t max_output = 0;
  // Another copy of the launcher needs what this one was started with (its home, its display).
  bool inherit_environment = false;
};

// The helper's whole output when it exited with status 0, else none.
std::optional<std::string> run_helper(const HelperCall& call, std::string_view input);

}  // namespace velmoran::os
