// The queue of references whose last copy has gone, which the binding layer
// drains holding the interpreter lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "properties/dynamic.hpp"
#include "properties/opaque.hpp"

namespace korvale {
namespace {

// A distinct address standing in for a Python object; the core only queues it.
int object_a = 0;

Dynamic held(int& object) {
  return Dynamic::opaque(PyOpaque::adopt(&object));
}

// Takes skip the lock while nothing is queued: a release made meanwhile must
// still be taken by a later take.
TEST(ReleaseQueueTest, NoReferenceIsLostWhileTakesRaceWithReleases) {
  take_released_opaques();
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kEach = 20000;
  std::atomic<std::size_t> running{kThreads};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = 0; i < kEach; ++i) static_cast<void>(held(object_a));
      running.fetch_sub(1);
    });
  }
  std::size_t taken = 0;
  while (running.load() > 0) taken += take_released_opaques().size();
  for (std::thread& thread : threads) thread.join();
  taken += take_released_opaques().size();
  EXPECT_EQ(taken, kThreads * kEach);
  EXPECT_TRUE(take_released_opaques().empty());
}

}  // namespace
}  // namespace korvale
