// Stands in for the launcher in install tests. Called as
//   update-stand-in --record <file> [arguments...]
// it writes to <file> the last line of its own executable (the test appends a line naming the
// build to each copy) and then every argument, argv[0] first, each ended by a NUL byte.
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--record") return 2;
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  auto start = bytes.rfind('\n', bytes.size() >= 2 ? bytes.size() - 2 : 0);
  start = start == std::string::npos ? 0 : start + 1;
  std::ofstream record(argv[2], std::ios::binary);
  record << bytes.substr(start);
  for (int i = 0; i < argc; ++i) record << argv[i] << '\0';
  return record ? 0 : 3;
}
