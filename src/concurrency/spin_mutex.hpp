// A spin lock for the shortest critical sections (a match layer's slot list, a
// match set's row buffer), and the scoped holder through which clang's
// -Wthread-safety sees it held: the pool's spin mutex in the annotated
// wrapper of memory/mutex.hpp, which adds nothing at run time.
#pragma once

#include <oneapi/tbb/spin_mutex.h>

#include "memory/mutex.hpp"

namespace korvale {

using SpinMutex = BasicMutex<tbb::spin_mutex>;
using SpinLock = BasicLock<SpinMutex>;

}  // namespace korvale
