// The guard's check itself: room where the stack has it, none within the
// margin, on threads of any kind. The walks that rely on it are tested with
// their layers (support/deep_walks.hpp).
#include "base/stack_guard.hpp"

#include <gtest/gtest.h>

#include "support/on_pool_thread.hpp"
#include "support/stack_room.hpp"

namespace korvale {
namespace {

using testing::kStackSizes;
using testing::with_stack_left;

TEST(StackGuardTest, PassesWithRoomAndFailsWithinTheMargin) {
  EXPECT_TRUE(stack_has_room());  // the main thread
  bool roomy = false;
  bool cramped = true;
  ASSERT_TRUE(testing::run_with_small_stack(
      [&] {
        roomy = stack_has_room();
        with_stack_left(kStackMargin / 2, [&] { cramped = stack_has_room(); });
      },
      kStackSizes[0]));
  EXPECT_TRUE(roomy);
  EXPECT_FALSE(cramped);
}

TEST(StackGuardTest, WorksOnPoolThreads) {
  KORVALE_SKIP_POOL_UNDER_TSAN();
  bool roomy = false;
  bool cramped = true;
  EXPECT_TRUE(testing::run_on_pool_thread([&] {
    roomy = stack_has_room();
    with_stack_left(kStackMargin / 2, [&] { cramped = stack_has_room(); });
  }));
  EXPECT_TRUE(roomy);
  EXPECT_FALSE(cramped);
}

}  // namespace
}  // namespace korvale
