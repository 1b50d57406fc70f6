// The Python classes "Edge", "Node", "Term" and "Type".
#pragma once

#include "python/py.hpp"

namespace korvale::python {

// "Edge", "Node", "Term" and "Type", in this order.
void register_reference_classes(py::module_& module);

}  // namespace korvale::python
