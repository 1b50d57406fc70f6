// Values are as deep as kMaxValueDepth allows; their text form, comparison
// and release need no stack per level, so they cannot fail for want of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/stack_guard.hpp"
#include "properties/cmp.hpp"
#include "properties/dynamic.hpp"
#include "support/on_pool_thread.hpp"
#include "support/stack_room.hpp"

namespace korvale {
namespace {

Dynamic deep_value(std::size_t depth, std::int64_t leaf) {
  Dynamic value = Dynamic::integer(leaf);
  for (std::size_t i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      value = Dynamic::list({Dynamic::boolean(true), std::move(value)});
    } else {
      Dynamic::Dict entries;
      entries.emplace("k", std::move(value));
      value = Dynamic::dict(std::move(entries));
    }
  }
  return value;
}

std::string deep_text(std::size_t depth, std::int64_t leaf) {
  std::string text = std::to_string(leaf);
  for (std::size_t i = 0; i < depth; ++i) {
    text = i % 2 == 0 ? "[true, " + text + "]" : "#{\"k\": " + text + "}";
  }
  return text;
}

TEST(DeepValueTest, TextComparisonAndReleaseNeedNoStackPerLevel) {
  Dynamic first = deep_value(kMaxValueDepth, 1);
  Dynamic same = deep_value(kMaxValueDepth, 1);
  Dynamic other = deep_value(kMaxValueDepth, 2);
  const std::string expected = deep_text(kMaxValueDepth, 1);
  std::string text;
  bool equal = false;
  bool unequal = true;
  ASSERT_TRUE(testing::run_with_small_stack(
      [&] {
        // Less room than one level per nesting of any recursion would need.
        testing::with_stack_left(kStackMargin, [&] {
          text = first.to_string();
          equal = compare_values(first, same);
          unequal = compare_values(first, other);
          first = Dynamic();
          same = Dynamic();
          other = Dynamic();
        });
      },
      testing::kStackSizes[0]));
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(equal);
  EXPECT_FALSE(unequal);
}

}  // namespace
}  // namespace korvale
