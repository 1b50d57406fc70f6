// The Python class "Graph".
#pragma once

#include "python/py.hpp"

namespace korvale::python {

// "Graph": Graph(constants=None), the one way to reach a store.
void register_graph_class(py::module_& module);

}  // namespace korvale::python
