// The binding layer's one way in to pybind11. Every file of src/python
// includes pybind11 through here (its internals through
// pybind11_internals.hpp, which comes through here too), names it py::, and
// raises its own Python exceptions with raise().
#pragma once

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <string>

// pybind11 gives its namespace hidden visibility; a class of the binding layer
// that derives from or holds one of its types is hidden as well, or the
// compiler warns that the class is more visible than its parts.
#define KORVALE_HIDDEN __attribute__((visibility("hidden")))

namespace korvale::python {

namespace py = pybind11;

// Sets `exception_class` with `text` as the pending Python exception and
// throws py::error_already_set, which the pybind11 function or plain method
// that the call is in hands back to the interpreter.
[[noreturn]] inline void raise(PyObject* exception_class, const std::string& text) {
  PyErr_SetString(exception_class, text.c_str());
  throw py::error_already_set();
}

}  // namespace korvale::python
