// Ctrl-C held back while os.fork() waits, and then sent to both processes.
//
// The fork hook waits for the stores without running signal handlers, so a
// SIGINT that the interpreter noted meanwhile would be pending at the fork:
// the parent would raise KeyboardInterrupt from os.fork() before the caller
// gets the child's pid, and the child would either drop it (CPython) or raise
// it inside its own after-fork hooks (PyPy), where it is swallowed and leaves
// threading half reset. Instead, while the main thread forks, SIGINT only
// sets a flag; once the fork is done, after the last after-fork hook, each
// process raises it again for itself, as a terminal's Ctrl-C an instant after
// the fork would have reached both.
#pragma once

namespace korvale::python {

// Before the fork, with the interpreter lock. Holds SIGINT back when this is
// the main thread (any other thread leaves it to the main thread, which
// handles it meanwhile) and SIGINT has a handler.
void hold_interrupts();

// Still before the fork, once the wait is over: when a SIGINT came, has it
// raised again only after every other after-fork hook, by hooks registered
// now, so that no hook runs with it pending. (Each such fork adds two hooks
// that do nothing at later forks.)
void defer_interrupts_to_the_last_hooks();

// After the fork, in the parent and in the child, with the interpreter lock:
// SIGINT reaches its handler again, and one that came while held is raised
// (unless the last hooks do that). A child forked by another thread while the
// main thread holds SIGINT drops what was held: that SIGINT is the parent's.
void release_interrupts_in_parent();
void release_interrupts_in_child();

}  // namespace korvale::python
