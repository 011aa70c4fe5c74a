// Runs a program to its end with a given argument list and environment and collects what it
// printed. Standard streams can also be handed over closed, to test a program that must
// survive that.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmoran::test {

struct ChildOptions {
  std::vector<std::string> arguments;            // argv[0] first
  std::map<std::string, std::string> environment;  // the whole environment of the child
  bool close_stdout = false;                     // start with fd 1 closed
  bool stdout_reader_gone = false;               // fd 1 is a pipe whose reader has closed it
  std::chrono::seconds timeout{120};
  std::optional<std::string> working_folder;
};

struct ChildResult {
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if one did
  std::string out;
  std::string err;
};

ChildResult run_child(const std::string& program, const ChildOptions& options);

// The minimal environment of a test child: PATH, LANG and the sanitizer options of the test
// run (when set), with these additions.
std::map<std::string, std::string> base_environment(
    std::map<std::string, std::string> additions = {});

}  // namespace velmoran::test
