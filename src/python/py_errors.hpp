// Raising reports as Python exceptions, and turning Python exceptions into
// reports. Only the binding layer includes Python headers.
#pragma once

#include <string>

#include "errors/report.hpp"
#include "python/py.hpp"

namespace korvale::python {

// The built-in exception class that raises a report of this kind.
PyObject* exception_type(const KorvaleError& error);

// Sets the pending Python exception for the report (class by its kind, the
// rendered report as its single argument) and throws py::error_already_set,
// which pybind11 hands back to the interpreter.
[[noreturn]] void raise_report(const Report& report);

// into_py_result: a value passes through; a report is raised.
template <class T>
T into_py_result(Result<T> result) {
  if (!result) raise_report(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The class's __qualname__, or its C name where that cannot be read.
std::string qualified_name(PyObject* type);

// str() of an exception, which is the caller's code and may fail in turn:
// then "<exception str() failed>", with the second error cleared.
std::string exception_text(py::handle exception);

// The pending Python exception as PythonError ("QualifiedName: str(exc)", or
// ": <exception str() failed>" after the name); clears it.
KorvaleError python_error_from_pending();

}  // namespace korvale::python
