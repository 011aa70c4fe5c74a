// The game's private key reaches the game through its environment and leaves nothing behind in
// the launcher: every block of memory freed while a launch runs is searched for the key's text.
//
// This program replaces the global operator new and delete (all but the aligned forms, which
// keep the library's own pair), so that each C++ block is checked as it is freed. They allocate
// with malloc, so under AddressSanitizer, whose malloc they then use, every allocation and its
// release still match.
#include <malloc.h>
#include <signal.h>
#include <string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "auth/login_key.h"
#include "game/launch.h"
#include "launch_site.h"
#include "net/download_client.h"

namespace {

// What the hook looks for while it is armed, and how often it found it. Plain storage: the
// hook runs inside every allocation and may itself allocate nothing.
struct FreedBlockSearch {
  char needle[256];
  std::atomic<std::size_t> needle_size{0};
  std::atomic<int> found{0};
};
FreedBlockSearch freed_search;

void look_into_freed(void* block) {
  const std::size_t size = freed_search.needle_size.load(std::memory_order_acquire);
  if (block == nullptr || size == 0) return;
  if (memmem(block, malloc_usable_size(block), freed_search.needle, size) != nullptr) {
    freed_search.found.fetch_add(1, std::memory_order_relaxed);
  }
}

void* allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept {
  look_into_freed(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace velmoran::test {
namespace {

using namespace velmoran::game;

// Searches every block freed between its making and its end for `text`.
class FreedBlocksSearched {
 public:
  explicit FreedBlocksSearched(const std::string& text) {
    if (text.empty() || text.size() > sizeof freed_search.needle) {
      throw std::invalid_argument("the searched text must fit the hook's buffer");
    }
    memcpy(freed_search.needle, text.data(), text.size());
    freed_search.found.store(0);
    freed_search.needle_size.store(text.size(), std::memory_order_release);
  }
  ~FreedBlocksSearched() { freed_search.needle_size.store(0, std::memory_order_release); }
  FreedBlocksSearched(const FreedBlocksSearched&) = delete;
  FreedBlocksSearched& operator=(const FreedBlocksSearched&) = delete;

  int found() const { return freed_search.found.load(); }
};

class FreedKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(net::init_network());
    build_ = std::make_unique<LaunchBuild>();
  }
  static void TearDownTestSuite() { build_.reset(); }

  static inline std::unique_ptr<LaunchBuild> build_;
  LaunchSite site_{*build_};
};

TEST_F(FreedKey, HookFindsTheTextInAFreedCopy) {
  // The search itself must work, or a clean launch below proves nothing.
  const std::string key_like(64, 'k');
  const FreedBlocksSearched search(key_like);
  void* block = ::operator new(key_like.size());
  memcpy(block, key_like.data(), key_like.size());
  asm volatile("" : : "r"(block) : "memory");  // kept: the compiler may not drop the pair
  ::operator delete(block);
  EXPECT_EQ(search.found(), 1);
}

TEST_F(FreedKey, NoBlockFreedDuringALaunchHoldsTheKeyText) {
  auto key = auth::LoginKey::generate();
  ASSERT_TRUE(key.has_value()) << key.error();
  site_.control({0, key->public_key_text(), false, "key", std::nullopt});
  const LaunchTicket ticket{"abc", "certificate from the site", key->private_key_text()};
  Preferences preferences;
  preferences.ram_gb = 0;

  std::optional<Result<GameStatus>> started;
  int found = 0;
  {
    const FreedBlocksSearched search(ticket.private_key_text);
    started = launch_game(site_.game(), preferences, ticket, site_.sync_settings());
    found = search.found();
  }
  ASSERT_TRUE(started->has_value()) << started->error();
  EXPECT_EQ(found, 0) << "freed blocks still holding the private key's Base64 text";

  // The key did reach the game whole.
  EXPECT_EQ(wait_while_phase(*site_.game().status, GamePhase::running).phase, GamePhase::ready);
  EXPECT_EQ(site_.report().key_check, "matches");
}

}  // namespace
}  // namespace velmoran::test
