#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>

#include <future>

#include "os/single_instance.h"
#include "temp_dir.h"

namespace velmoran::os {
namespace {

constexpr std::string_view ID = "test.velmoran.instance";

TEST(SingleInstance, ALaterCopyHandsOverAndTheFirstIsAskedToComeForward) {
  velmoran::test::TempDir folder;
  auto first = claim_single_instance(folder.path(), ID);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));
  auto& lock = std::get<std::unique_ptr<InstanceLock>>(*first);
  // Nothing a game process inherits may keep the lock alive.
  EXPECT_TRUE(fcntl(lock->listening_fd(), F_GETFD) & FD_CLOEXEC);

  auto later = std::async(std::launch::async, [&] { return claim_single_instance(folder.path(), ID); });
  pollfd waiting{lock->listening_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, -1), 1);
  EXPECT_TRUE(lock->accept_hand_over());
  const auto handed = later.get();
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
  EXPECT_FALSE(lock->accept_hand_over());  // nobody else is waiting
}

TEST(SingleInstance, AReleasedLockLetsTheNextStartBeFirst) {
  velmoran::test::TempDir folder;
  auto first = claim_single_instance(folder.path(), ID);
  ASSERT_TRUE(first);
  std::get<std::unique_ptr<InstanceLock>>(*first)->release();
  // The socket file of the released copy is still there; the next first copy replaces it.
  auto next = claim_single_instance(folder.path(), ID);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*next));
}

TEST(SingleInstance, AnUnusableFolderIsAStartFailure) {
  const auto claimed = claim_single_instance("/nonexistent/velmoran-folder", ID);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("single-instance lock"), std::string::npos);
}

}  // namespace
}  // namespace velmoran::os
