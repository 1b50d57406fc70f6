// A spin lock for the shortest critical sections (a match layer's slot list, a
// match set's row buffer), and the scoped holder through which clang's
// -Wthread-safety sees it held.
//
// The pool's spin mutex carries no annotations, and std::lock_guard neither:
// through them the analysis sees no hold and cannot check the data the lock
// guards. This wrapper adds nothing at run time.
#pragma once

#include <absl/base/thread_annotations.h>
#include <oneapi/tbb/spin_mutex.h>

namespace korvale {

class ABSL_LOCKABLE SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }

 private:
  tbb::spin_mutex mutex_;
};

// The spin lock held for the holder's whole scope.
class ABSL_SCOPED_LOCKABLE SpinLock {
 public:
  explicit SpinLock(SpinMutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~SpinLock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

 private:
  SpinMutex& mutex_;
};

}  // namespace korvale
