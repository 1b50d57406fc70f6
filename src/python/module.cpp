// The module's entry point: registers the classes, in order (each lists
// itself in __all__), has the objects still held at interpreter exit given
// back and keeps forks from copying a store in the middle of a call.
// Nothing else happens at import: no store, no worker thread.
#include "python/constant_class.hpp"
#include "python/exit_release.hpp"
#include "python/fork_hooks.hpp"
#include "python/graph_class.hpp"
#include "python/py.hpp"
#include "python/query_class.hpp"
#include "python/reentry.hpp"
#include "python/reference_classes.hpp"

PYBIND11_MODULE(korvale, module) {
  using namespace korvale::python;
  module.doc() = "";
  module.attr("__all__") = py::list();
  register_graph_class(module);
  register_query_class(module);
  register_reference_classes(module);
  register_constant_class(module);
  release_at_exit();
  hold_stores_across_fork();
  note_main_thread();
  prepare_signal_checks();
}
