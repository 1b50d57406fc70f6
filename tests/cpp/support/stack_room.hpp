// Runs a job with a known amount of stack left below it, so that a walk that
// checks for room meets a known amount of it: the frames of the test runner
// and of a thread's start differ between builds.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/stack_guard.hpp"

namespace korvale::testing {

// Sanitizer frames are many times larger, and so is the margin there.
#ifdef KORVALE_STACK_SANITIZED
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif
inline constexpr std::size_t kStackSizes[] = {64 * 1024 * kStackScale, 128 * 1024 * kStackScale};

// The low end of the calling thread's stack, read apart from the code under test.
inline std::uintptr_t stack_low_end() {
  pthread_attr_t attributes;
  void* address = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
  EXPECT_EQ(pthread_attr_getstack(&attributes, &address, &size), 0);
  pthread_attr_destroy(&attributes);
  return reinterpret_cast<std::uintptr_t>(address);
}

[[gnu::noinline]] inline void call(const std::function<void()>& job) {
  job();
}

// Runs `job` with about `left` bytes of stack below it.
[[gnu::noinline]] inline void with_stack_left(std::size_t left, const std::function<void()>& job) {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t room = frame - stack_low_end();
  ASSERT_GT(room, left + 4096) << "the thread's stack is too small for the test";
  volatile char* below = static_cast<char*>(__builtin_alloca(room - left));
  below[0] = 0;
  call(job);
}

}  // namespace korvale::testing
