// The Python class "Query".
#pragma once

#include "graph/graph.hpp"
#include "python/py.hpp"

namespace korvale::python {

// "Query": clause recording, execute and return_.
void register_query_class(py::module_& module);

// A new "Query" over the store with no clauses.
py::object new_query_object(GraphPtr graph);

// For the child of a fork: forgets the uses of queries that the parent's
// other threads were making (the child does not have those threads).
void keep_only_this_threads_query_uses();

}  // namespace korvale::python
