// Stands in for the launcher in install tests. Its last line (the test appends a line naming
// the build to each copy) is its version:
//   update-stand-in --version                   prints "Velmoran Launcher <build>"
//   update-stand-in --record <file> [arguments] writes to <file> the build line and then every
//                                               argument, argv[0] first, each ended by a NUL
//                                               byte; exits with 4 when one of them is --fail
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string build_line() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  auto start = bytes.rfind('\n', bytes.size() >= 2 ? bytes.size() - 2 : 0);
  start = start == std::string::npos ? 0 : start + 1;
  return bytes.substr(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "Velmoran Launcher " << build_line() << std::flush;
    return 0;
  }
  if (argc < 3 || std::string(argv[1]) != "--record") return 2;
  std::ofstream record(argv[2], std::ios::binary);
  record << build_line();
  bool fail = false;
  for (int i = 0; i < argc; ++i) {
    record << argv[i] << '\0';
    fail = fail || std::string(argv[i]) == "--fail";
  }
  if (!record) return 3;
  return fail ? 4 : 0;
}
