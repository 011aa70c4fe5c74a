// The in-memory file the window module is loaded from: once made, no way of changing its bytes
// works, neither through the descriptor the loader is given nor through a fresh opening of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "shell/window_module.h"

namespace velmoran::shell {
namespace {

// Builds a 10,000-byte sealed file, checks that all four seals are set, runs each row's attempt to
// change it, expecting every one to fail, and then reads the file back to confirm that its bytes
// still match. The rows cover writes through the descriptor and through a reopened /proc path, a
// shared writable mapping, size changes and adding a seal.
TEST(WindowModuleFile, NothingChangesTheSealedBytes) {
  const std::string module(10'000, 'm');
  const auto file = make_sealed_file(
      {reinterpret_cast<const unsigned char*>(module.data()), module.size()});
  ASSERT_TRUE(file.has_value()) << file.error();
  const int fd = file->fd();

  // Masked, so that other seals the file may carry do not matter; all four of these bits must be
  // set.
  const int every_seal = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  EXPECT_EQ(::fcntl(fd, F_GET_SEALS) & every_seal, every_seal);

  struct Row {
    const char* what;
    std::function<bool()> changed;  // whether the attempt went through
  };
  const Row rows[] = {
      {"a write at the end", [&] { return ::write(fd, "x", 1) == 1; }},
      {"a write over the first byte", [&] { return ::pwrite(fd, "x", 1, 0) == 1; }},
      {"a write through a fresh opening",
       [&] {
         const std::string path = "/proc/self/fd/" + std::to_string(fd);
         // Seals belong to the file itself, so a new description opened for writing still cannot
         // write.
         const int again = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         if (again < 0) return false;
         const bool written = ::pwrite(again, "x", 1, 0) == 1;
         ::close(again);
         return written;
       }},
      {"a shared writable mapping",
       [&] {
         // Under F_SEAL_WRITE a shared writable mapping is refused, so this returns false before
         // touching memory.
         void* mapped = ::mmap(nullptr, module.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         if (mapped == MAP_FAILED) return false;
         static_cast<char*>(mapped)[0] = 'x';
         ::munmap(mapped, module.size());
         return true;
       }},
      {"cutting it short", [&] { return ::ftruncate(fd, 1) == 0; }},
      {"making it longer", [&] { return ::ftruncate(fd, 20'000) == 0; }},
      {"allocating room beyond its end", [&] { return ::fallocate(fd, 0, 0, 20'000) == 0; }},
      {"another seal, which a sealed seal list refuses",
       [&] { return ::fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) == 0; }},
  };
  for (const auto& row : rows) EXPECT_FALSE(row.changed()) << row.what;

  // One byte more than the module, so that a file grown by any attempt reads back 10,001 bytes
  // instead of 10,000.
  std::string read_back(module.size() + 1, '\0');
  const ssize_t got = ::pread(fd, read_back.data(), read_back.size(), 0);
  ASSERT_GE(got, 0);
  read_back.resize(static_cast<std::size_t>(got));
  EXPECT_TRUE(read_back == module) << "read back " << got << " bytes";
}

}  // namespace
}  // namespace velmoran::shell
