#include "python/interrupt_hold.hpp"

#include <atomic>
#include <csignal>
#include <cstdint>

#include "python/py.hpp"
#include "python/reentry.hpp"

namespace korvale::python {

namespace {

// Set by the signal handler while SIGINT is held.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The rest changes with the interpreter lock held. A child forked by another
// thread meanwhile copies it, and lets go of a hold that is not its thread's.
struct sigaction interpreters_action {};  // what SIGINT does when not held
bool held = false;
thread_local bool held_by_this_thread = false;
std::uint64_t holds_begun = 0;
std::uint64_t hold_left_to_the_last_hooks = 0;  // 0: none

void note_interrupt(int) {
  interrupted.store(true, std::memory_order_relaxed);
}

bool has_handler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 ||
         (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

void stop_holding(bool raise_the_held_one) {
  // An after-fork hook may have set a handler of its own meanwhile: it stays.
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == note_interrupt) sigaction(SIGINT, &interpreters_action, nullptr);
  held = false;
  held_by_this_thread = false;
  hold_left_to_the_last_hooks = 0;
  // Raised on this thread, whose handler runs at once: the interpreter then
  // handles it as any Ctrl-C, at its next check.
  if (interrupted.exchange(false) && raise_the_held_one) std::raise(SIGINT);
}

void release_in_the_last_hook(std::uint64_t hold) {
  if (held && held_by_this_thread && hold_left_to_the_last_hooks == hold) stop_holding(true);
}

}  // namespace

void hold_interrupts() {
  if (held || !runs_signal_handlers()) return;
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  if (!has_handler(current)) return;  // ignored, or the default that ends the process
  struct sigaction noting {};
  noting.sa_handler = note_interrupt;
  sigemptyset(&noting.sa_mask);
  noting.sa_flags = SA_RESTART;
  interrupted.store(false, std::memory_order_relaxed);
  sigaction(SIGINT, &noting, &interpreters_action);
  held = true;
  held_by_this_thread = true;
  ++holds_begun;
}

void defer_interrupts_to_the_last_hooks() {
  if (!held_by_this_thread || !interrupted.load(std::memory_order_relaxed)) return;
  const py::cpp_function release([hold = holds_begun] { release_in_the_last_hook(hold); });
  py::module_::import("os").attr("register_at_fork")(py::arg("after_in_parent") = release,
                                                     py::arg("after_in_child") = release);
  hold_left_to_the_last_hooks = holds_begun;
}

void release_interrupts_in_parent() {
  if (held_by_this_thread && hold_left_to_the_last_hooks == 0) stop_holding(true);
}

void release_interrupts_in_child() {
  if (!held) return;
  if (!held_by_this_thread) {
    stop_holding(false);
  } else if (hold_left_to_the_last_hooks == 0) {
    stop_holding(true);
  }
}

}  // namespace korvale::python
