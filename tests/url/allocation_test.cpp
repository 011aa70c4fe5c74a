// A build lists tens of thousands of file addresses, and each is parsed: the parser may allocate
// the buffers its result keeps and nothing more (no scratch copies, no regrowth). This program
// replaces the global operator new to count the allocations made on the calling thread, so it
// is a binary of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "url/url.h"

namespace {
thread_local std::size_t allocations_made = 0;
}  // namespace

// Every replaceable form that plain and nothrow allocation reach, with the deletes that match
// them, so that a sanitizer's own operators never free what these handed out.
void* operator new(std::size_t size) {
  ++allocations_made;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations_made;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace velmoran::url {
namespace {

template <class Work>
std::size_t allocations_during(Work&& work) {
  const std::size_t before = allocations_made;
  work();
  return allocations_made - before;
}

// Copying a result allocates each buffer it owns exactly once, which is the most parsing may;
// its serialization is grown once.
TEST(UrlParse, BuildAddressesAllocateOnlyWhatTheResultKeeps) {
  const char* addresses[] = {
      "https://cdn.velmoran.ru/minigame/libraries/org/lwjgl/lwjgl/3.3.1/"
      "lwjgl-3.3.1-natives-linux.jar",
      // a host too long to sit inside its string, written in capitals
      "HTTPS://Downloads.Mirror.Velmoran.RU/minigame/assets/objects/3f/"
      "3f8e2c9d0a1b4c5d6e7f8091a2b3c4d5e6f70819",
      "https://cdn.velmoran.ru/minigame/libraries/com/google/code/gson/gson/2.10/"
      "gson-2.10.jar?v=1700000000&name=%D0%BC%D0%B8%D1%80",
      // a file name that must be escaped many times over
      "https://cdn.velmoran.ru/minigame/resourcepacks/"
      "\xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\xD1\x83\xD1\x80\xD1\x8B "
      "\xD0\xB2\xD1\x8B\xD1\x81\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xB3\xD0\xBE.zip",
      "https://cdn.velmoran.ru/minigame/./config/../options.txt#section-with-a-long-name",
      "http://127.0.0.1:8443/minigame/libraries/net/fabricmc/fabric-loader/0.15.0/"
      "fabric-loader-0.15.0.jar",
  };
  for (const char* address : addresses) {
    std::optional<Url> parsed;
    const std::size_t by_parse = allocations_during([&] { parsed = parse(address); });
    ASSERT_TRUE(parsed) << address;
    std::optional<Url> copy;
    const std::size_t by_copy = allocations_during([&] { copy = *parsed; });
    EXPECT_EQ(*copy, *parsed);
    EXPECT_EQ(by_parse, by_copy) << address << " -> " << parsed->href();
    // Every one of these is too long to sit inside its string: one allocation, no regrowth.
    std::string href;
    EXPECT_EQ(allocations_during([&] { href = parsed->href(); }), 1u) << href;
  }
}

}  // namespace
}  // namespace velmoran::url
