// Handing the heap's free memory back to the system after a call that freed
// much of it.
//
// The layers of a big result set are made and freed on the pool's threads,
// in malloc's per-thread arenas. Freed there, they become free space in the
// middle of those arenas, which malloc keeps for good: it returns memory to
// the system only from the top of a heap, and whatever is still in use above
// the free space (blocks that the block pool keeps, among others) holds it
// there. One query of four million rows left the process 1.2 GiB larger, for
// as long as it ran. malloc_trim gives back every free page of every arena;
// it takes 0.1-0.2 s per GiB and the next query faults those pages in again,
// so it runs only once the block pool has freed kReturnAfterBytes beyond what
// it keeps: memory that the next query of a similar size would not have
// found in the cache anyway.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvale {

inline constexpr std::size_t kReturnAfterBytes = std::size_t{64} << 20;

namespace free_memory_detail {
// Bytes freed to malloc beyond the block pool's cache since the last return.
inline std::atomic<std::size_t> surplus_bytes{0};
}  // namespace free_memory_detail

// Called by the block pool for what it frees beyond its cache.
inline void note_surplus_freed(std::size_t bytes) noexcept {
  free_memory_detail::surplus_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// What the block pool has freed beyond its cache since memory last went back.
inline std::size_t surplus_freed_bytes() noexcept {
  return free_memory_detail::surplus_bytes.load(std::memory_order_relaxed);
}

// Where a call ends, with no lock held: gives the free memory back to the
// system once enough has been freed beyond the cache. Costs one load
// otherwise. Returns whether it gave memory back.
inline bool return_free_memory_if_much_was_freed() noexcept {
  std::atomic<std::size_t>& surplus = free_memory_detail::surplus_bytes;
  std::size_t seen = surplus.load(std::memory_order_relaxed);
  while (seen >= kReturnAfterBytes) {
    // Of several threads ending calls at once, one does it.
    if (surplus.compare_exchange_weak(seen, 0, std::memory_order_relaxed)) {
#if defined(__GLIBC__)
      (void)malloc_trim(0);
      return true;
#else
      return false;
#endif
    }
  }
  return false;
}

}  // namespace korvale
