// Exclusive locks that clang's -Wthread-safety knows as capabilities, and the
// scoped holder through which the analysis sees them held.
//
// It lives here, at the bottom of the layers, because the block pool, whose
// folder sees no other, takes one too. Everything above reaches it through
// concurrency/rwlock.hpp with the other locks (the spin lock through
// concurrency/spin_mutex.hpp).
#pragma once

#include <mutex>

#include <absl/base/thread_annotations.h>

namespace korvale {

// A lock of type `Lockable` (std::mutex, a spin mutex), nothing added at run
// time. Hold it through BasicLock: std::lock_guard carries no annotations, so
// through it the analysis sees no hold and reports every access to the data
// the lock guards.
template <class Lockable>
class ABSL_LOCKABLE BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }

 private:
  Lockable mutex_;
};

// The lock held for the holder's whole scope, as by a std::lock_guard.
template <class Mutex>
class ABSL_SCOPED_LOCKABLE BasicLock {
 public:
  explicit BasicLock(Mutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~BasicLock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }
  BasicLock(const BasicLock&) = delete;
  BasicLock& operator=(const BasicLock&) = delete;

 private:
  Mutex& mutex_;
};

// A std::mutex, and its holder.
using Mutex = BasicMutex<std::mutex>;
using MutexLock = BasicLock<Mutex>;

}  // namespace korvale
