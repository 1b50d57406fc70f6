// The Python class "Constant".
#pragma once

#include "python/py.hpp"

namespace korvale::python {

// "Constant": Constant(name, type_schema), read-only attribute `name`.
void register_constant_class(py::module_& module);

}  // namespace korvale::python
