// A value with its opaque references replaced by null, the references going
// to the release queue.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "properties/dynamic.hpp"
#include "properties/opaque.hpp"
#include "properties/opaque_removal.hpp"

namespace korvale {
namespace {

// A distinct address standing in for a Python object; the core only queues it.
int object_a = 0;

// Wraps the test int's address as an opaque value, which without_opaques should replace with null.
Dynamic held(int& object) {
  return Dynamic::opaque(PyOpaque::adopt(&object));
}

// make builds the value anew for each run, and text is what the replaced value should print as.
struct WithoutOpaquesCase {
  const char* name;
  Dynamic (*make)();
  std::optional<std::string> text;  // nullopt: nothing to replace
};

class WithoutOpaquesTest : public ::testing::TestWithParam<WithoutOpaquesCase> {
 protected:
  // Drained at both ends, because the references this test replaces go to the release queue.
  void SetUp() override { take_released_opaques(); }
  void TearDown() override { take_released_opaques(); }
};

TEST_P(WithoutOpaquesTest, ReplacesEachReferenceWithNull) {
  const Dynamic value = GetParam().make();
  // No copy comes back when the value holds no reference, so the presence of a result must match
  // the case's text.
  const std::optional<Dynamic> replaced = without_opaques(value);
  ASSERT_EQ(replaced.has_value(), GetParam().text.has_value());
  if (replaced) {
    EXPECT_EQ(replaced->to_string(), *GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, WithoutOpaquesTest,
    ::testing::Values(
        WithoutOpaquesCase{"Scalar", [] { return Dynamic::integer(1); }, std::nullopt},
        WithoutOpaquesCase{"Opaque", [] { return held(object_a); }, "()"},
        WithoutOpaquesCase{
            "PlainNesting",
            [] {
              // Nesting alone, with no reference inside, should still give nullopt.
              return Dynamic::list({Dynamic::integer(1), Dynamic::list({Dynamic::string("x")})});
            },
            std::nullopt},
        WithoutOpaquesCase{"InList",
                           [] {
                             return Dynamic::list({Dynamic::integer(1), held(object_a)});
                           },
                           "[1, ()]"},
        WithoutOpaquesCase{"DeepInDict",
                           [] {
                             // The reference sits two levels deep, inside a list under a dict key.
                             // The other entry and the outer list must survive as they are.
                             Dynamic::Dict inner{{"k", Dynamic::list({held(object_a)})},
                                                 {"n", Dynamic::boolean(true)}};
                             return Dynamic::list({Dynamic::dict(std::move(inner))});
                           },
                           "[#{\"k\": [()], \"n\": true}]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvale
