/*
 * These tests check how StoreCall::enter behaves when another call already holds the store. Inside
 * a NoWaitScope the entry is refused and the scope records the refusal. Under run_polled, a
 * waiting entry stops when the poll says to and fails with the interrupted report.
 */
#include <gtest/gtest.h>

#include <thread>

#include "concurrency/interruption.hpp"
#include "concurrency/polled_call.hpp"
#include "graph/graph.hpp"
#include "graph/store_call.hpp"

namespace korvale {
namespace {

// This is the text that format_report renders for interrupted_report().
constexpr const char* kInterrupted = "Something went wrong: 'The call was interrupted'";

TEST(StoreCallTest, InsideANoWaitScopeAHeldStoreIsRefusedNotWaitedFor) {
  Graph graph;
  Result<StoreCall> writing = StoreCall::enter(graph, StoreAccess::kWrite);
  ASSERT_TRUE(writing.has_value());
  // The other thread needs the store shared while this thread holds it exclusively.
  std::thread other([&] {
    NoWaitScope no_wait;
    Result<StoreCall> reading = StoreCall::enter(graph, StoreAccess::kRead);
    EXPECT_FALSE(reading.has_value());
    EXPECT_TRUE(no_wait.refused());
  });
  other.join();
  // Assigning a failure destroys the held StoreCall, which frees the store for the check below.
  writing = fail(interrupted_report());  // lets go of the store
  // A free store is entered inside the scope too, and nothing is refused.
  NoWaitScope no_wait;
  EXPECT_TRUE(StoreCall::enter(graph, StoreAccess::kRead).has_value());
  EXPECT_FALSE(no_wait.refused());
}

TEST(StoreCallTest, AnInterruptedCallStopsWaitingForItsStore) {
  Graph graph;
  Result<StoreCall> reading = StoreCall::enter(graph, StoreAccess::kRead);
  ASSERT_TRUE(reading.has_value());
  int polls = 0;
  // The first poll returns true and the second false, and the test expects the write entry to give
  // up after exactly those two polls.
  Result<int> waited = run_polled(
      [&]() -> Result<int> {
        // KORVALE_PASS returns the failed entry's error early, so 1 is returned only if the store
        // is ever taken.
        const StoreCall call = KORVALE_PASS(StoreCall::enter(graph, StoreAccess::kWrite));
        return 1;
      },
      [&] { return ++polls < 2; });
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(format_report(waited.error()), kInterrupted);
  EXPECT_EQ(polls, 2);
}

}  // namespace
}  // namespace korvale
