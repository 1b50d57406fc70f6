// The walks whose depth follows their input, run on small stacks: deep input
// ends in a StackExhausted report naming what was nested, never in a crash,
// and shallow input fits in the same room. The tests are written once here
// and instantiated by each layer's program with the walks of that layer:
//   INSTANTIATE_TEST_SUITE_P(Walks, DeepWalkTest, deep_walk_cases(kCases), deep_walk_name);
// Include it from one file of a program only: it defines the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "base/stack_guard.hpp"
#include "errors/report.hpp"
#include "support/on_pool_thread.hpp"
#include "support/report_lines.hpp"
#include "support/stack_room.hpp"

namespace korvale::testing {

// Deep enough to run out of the room left below, shallow enough for every
// depth limit, so only the stack can stop a walk.
inline constexpr std::size_t kDeep = 200;
inline constexpr std::size_t kShallow = 3;

// The room every walk meets: a few levels beyond the margin.
inline constexpr std::size_t kRoomLeft = 2 * kStackMargin;

// A type schema `depth` arrows deep: A -> A -> ... -> A.
inline std::string arrow_chain(std::size_t depth) {
  return repeat("A -> ", depth) + "A";
}

template <class T>
Status status_of(Result<T> result) {
  if (result) return {};
  return fail(std::move(result.error()));
}

// Makes, on the calling thread, a walk over input `depth` levels deep.
using Walk = std::function<Status()>;
using WalkMaker = std::function<Walk(std::size_t depth)>;

struct DeepCase {
  const char* name;
  WalkMaker make;
  std::string message;
  std::string outermost_lines;  // the report's lines that follow its message
  // How the shallow walk's report starts; empty when the shallow walk succeeds.
  std::string shallow_failure = "";
};

inline void PrintTo(const DeepCase& c, std::ostream* out) {
  *out << c.name;
}

using DeepWalkParam = std::tuple<DeepCase, std::size_t>;

// Every case on every stack size of kStackSizes.
template <std::size_t N>
auto deep_walk_cases(const DeepCase (&cases)[N]) {
  return ::testing::Combine(::testing::ValuesIn(cases), ::testing::ValuesIn(kStackSizes));
}

inline std::string deep_walk_name(const ::testing::TestParamInfo<DeepWalkParam>& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         std::to_string(std::get<1>(info.param) / 1024) + "KiB";
}

// Runs the walk on a new thread of `stack_bytes`, with kRoomLeft of it left.
inline Status run_in_room(const Walk& walk, std::size_t stack_bytes) {
  Status status;
  EXPECT_TRUE(run_with_small_stack([&] { with_stack_left(kRoomLeft, [&] { status = walk(); }); },
                                   stack_bytes))
      << "the thread could not be started";
  return status;
}

// ThreadSanitizer runs a thread on other stack bounds than pthread_getattr_np
// reports (asked for 256 KiB, the thread has some 128 KiB below its first
// frame and is told 900 KiB), so no known room can be left for a walk there.
class DeepWalkTest : public ::testing::TestWithParam<DeepWalkParam> {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer misreports thread stack bounds";
#endif
  }
};

TEST_P(DeepWalkTest, RunsOutOfStackWithAReport) {
  const auto& [c, stack_bytes] = GetParam();
  const Status status = run_in_room(c.make(kDeep), stack_bytes);
  ASSERT_FALSE(status.has_value()) << "the walk did not run out of stack";
  const KorvaleError& error = status.error().kind();
  ASSERT_TRUE(std::holds_alternative<kind::StackExhausted>(error)) << format_report(status.error());
  EXPECT_EQ(exception_class(error), ExceptionClass::RecursionError);
  EXPECT_EQ(error_message(error), c.message);
  const std::string rendered = format_report(status.error());
  EXPECT_TRUE(rendered.starts_with(c.message + c.outermost_lines)) << rendered.substr(0, 400);
}

// The same room holds a few levels: the guard stops deep walks only.
TEST_P(DeepWalkTest, ShallowInputFitsInTheSameRoom) {
  const auto& [c, stack_bytes] = GetParam();
  const Status status = run_in_room(c.make(kShallow), stack_bytes);
  if (!c.shallow_failure.empty()) {
    EXPECT_EQ(rendered(status).substr(0, c.shallow_failure.size()), c.shallow_failure);
  } else {
    EXPECT_TRUE(status.has_value()) << format_report(status.error());
  }
}

}  // namespace korvale::testing
