// Ctrl-C heard while the calling thread turns a call's results into Python
// objects.
//
// That conversion holds the interpreter lock and runs no Python code, so the
// interpreter would run a signal handler only once the whole list is made:
// after seconds, for millions of rows. The conversion checks for signals at
// the rhythm of the calls' polls (polled_call.hpp) instead, and stops with the
// handler's exception; the objects made so far are freed on the way out.
#pragma once

#include <chrono>
#include <cstdint>

#include "concurrency/polled_call.hpp"
#include "python/py.hpp"
#include "python/reentry.hpp"

namespace korvale::python {

class ConversionPoll {
 public:
  // Needs the interpreter lock.
  ConversionPoll() : polling_(runs_signal_handlers()) {}

  // Once per object made. Raises (error_already_set) when a handler raised.
  // Reads the clock only every so many objects: making one takes a fraction
  // of a microsecond, a clock read a good part of that.
  void object_made() {
    if (!polling_ || --until_clock_read_ != 0) return;
    until_clock_read_ = kObjectsPerClockRead;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    // No store lock is held here: the handlers may call into the module.
    if (!run_pending_handlers()) throw py::error_already_set();
    next_ = std::chrono::steady_clock::now() + kPollPeriod;
  }

 private:
  static constexpr std::uint32_t kObjectsPerClockRead = 256;

  // Python runs signal handlers on its main thread only (reentry.hpp).
  const bool polling_;
  std::uint32_t until_clock_read_ = kObjectsPerClockRead;
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + kPollPeriod;
};

}  // namespace korvale::python
