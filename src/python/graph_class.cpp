// The Python class "Graph": builds a store with its declared constants, opens
// queries on it, lists its nodes and edges and sets their properties in bulk.
// Python objects are read and made here, on the calling thread; the core does
// the per-element work on the pool.
#include "python/graph_class.hpp"

#include <memory>
#include <utility>

#include "python/arguments.hpp"
#include "python/class_lifecycle.hpp"
#include "python/conversion_poll.hpp"
#include "python/live_stores.hpp"
#include "python/plain_methods.hpp"
#include "python/py_errors.hpp"
#include "python/query_class.hpp"
#include "python/releases.hpp"
#include "python/value_instances.hpp"
#include "python/without_gil.hpp"
#include "query/bulk_operations.hpp"

namespace korvale::python {

namespace {

// The interpreter reads a signature from the start of a docstring. The class
// carries the constructor's text; inspect.signature reads __init__'s.
constexpr const char* kGraphDoc = "Graph(constants=None)\n--\n\n";
constexpr const char* kInitDoc = "__init__(self, constants=None)\n--\n\n";
constexpr const char* kQueryDoc = "query(self)\n--\n\n";
constexpr const char* kNodesDoc = "nodes(self)\n--\n\n";
constexpr const char* kEdgesDoc = "edges(self)\n--\n\n";
constexpr const char* kSetNodeDoc = "set_node_properties(self, map, overwrite=True)\n--\n\n";
constexpr const char* kSetEdgeDoc = "set_edge_properties(self, map, overwrite=True)\n--\n\n";

// Where a failing key or value of the property setters was read.
constexpr const char* kNodeKeyLine = "graph - set node properties [src/graph/base:928]";
constexpr const char* kNodeValueLine = "graph - set node properties [src/graph/base:931]";
constexpr const char* kEdgeStartLine = "graph - set node properties [src/graph/base:961]";
constexpr const char* kEdgeEndLine = "graph - set node properties [src/graph/base:964]";
constexpr const char* kEdgeValueLine = "graph - set node properties [src/graph/base:967]";

struct PyGraph {
  GraphPtr graph;
  // A store still alive at interpreter exit lets go of its Python objects.
  [[no_unique_address]] LiveStore live = LiveStore::of(graph);
};

}  // namespace
}  // namespace korvale::python

KORVALE_VALUE_CASTER(korvale::python::PyGraph);

namespace korvale::python {
namespace {

PyGraph make_graph(const py::object& constants) {
  ReleaseGuard guard;
  return PyGraph{std::make_shared<Graph>(constants_argument(constants))};
}

// Made in bulk, the references stay out of pybind11's registry, as those of
// return_ do (reference_objects.hpp): a registered one costs twice as much to
// make and to drop. A signal handler that raises stops it, the objects made
// so far freed.
template <class Refs>
py::list list_of(Refs refs) {
  using Ref = typename Refs::value_type;
  const TypeRecord* const record = record_of<Ref>();
  ConversionPoll poll;
  // Not py::list(), which turns the interpreter's MemoryError into RuntimeError.
  auto list = py::reinterpret_steal<py::list>(PyList_New(0));
  if (!list) throw py::error_already_set();
  for (Ref& ref : refs) {
    list.append(new_instance(record, std::move(ref)));
    poll.object_made();
  }
  return list;
}

// Every key and value is converted before anything reaches the store: a bad
// entry anywhere in the dict leaves the store unchanged.
void set_node_properties(const PyGraph& self, const py::object& map, const py::object& overwrite) {
  ReleaseGuard guard;
  const bool replace = bool_argument(overwrite, "overwrite");
  const py::list items = dict_items(map);
  NodePropertyUpdates updates;
  for (py::handle item : items) {
    const Uid uid = uid_value(PyTuple_GET_ITEM(item.ptr(), 0), kNodeKeyLine);
    updates.insert(uid, property_map_value(PyTuple_GET_ITEM(item.ptr(), 1), kNodeValueLine));
  }
  into_py_result(without_gil([&] { return apply_node_properties(*self.graph, updates, replace); }));
}

void set_edge_properties(const PyGraph& self, const py::object& map, const py::object& overwrite) {
  ReleaseGuard guard;
  const bool replace = bool_argument(overwrite, "overwrite");
  const py::list items = dict_items(map);
  EdgePropertyUpdates updates;
  for (py::handle item : items) {
    const EdgeUid edge =
        edge_uid_value(PyTuple_GET_ITEM(item.ptr(), 0), kEdgeStartLine, kEdgeEndLine);
    updates.insert(edge, property_map_value(PyTuple_GET_ITEM(item.ptr(), 1), kEdgeValueLine));
  }
  into_py_result(without_gil([&] { return apply_edge_properties(*self.graph, updates, replace); }));
}

py::object start_query(const PyGraph& self) {
  ReleaseGuard guard;
  return new_query_object(self.graph);
}

}  // namespace

void register_graph_class(py::module_& module) {
  // pybind11 would prepend its own signature lines to the docstrings.
  py::options options;
  options.disable_function_signatures();

  py::class_<PyGraph> cls(module, "Graph", py::is_final(), final_metaclass(), kGraphDoc);
  cls.def(py::init(&make_graph), py::arg("constants") = py::none(), kInitDoc);
  // Every query starts here: a plain method (plain_methods.hpp).
  set_plain_method<"query", PlainArguments::kSelf, &start_query>(cls, kQueryDoc);
  cls.def(
         "nodes",
         [](const PyGraph& self) {
           ReleaseGuard guard;
           return list_of(into_py_result(without_gil([&] { return list_nodes(self.graph); })));
         },
         kNodesDoc)
      .def(
          "edges",
          [](const PyGraph& self) {
            ReleaseGuard guard;
            return list_of(into_py_result(without_gil([&] { return list_edges(self.graph); })));
          },
          kEdgesDoc)
      .def("set_node_properties", &set_node_properties, py::arg("map"),
           py::arg("overwrite") = py::bool_(true), kSetNodeDoc)
      .def("set_edge_properties", &set_edge_properties, py::arg("map"),
           py::arg("overwrite") = py::bool_(true), kSetEdgeDoc);
  finish_class(module, cls, ClassOptions{.constructible = true});
}

}  // namespace korvale::python
