/*
 * Maps report kinds to built-in exception classes, raises reports as pending Python exceptions,
 * and turns a pending Python exception back into a PythonError report. Each failure met while
 * building a text is cleared, so no second exception stays pending.
 */
#include "python/py_errors.hpp"

namespace korvale::python {

namespace {

constexpr const char* kStrFailed = "<exception str() failed>";

}  // namespace

PyObject* exception_type(const KorvaleError& error) {
  switch (exception_class(error)) {
    case ExceptionClass::TypeError:
      return PyExc_TypeError;
    case ExceptionClass::ValueError:
      return PyExc_ValueError;
    case ExceptionClass::RuntimeError:
      return PyExc_RuntimeError;
    case ExceptionClass::KeyError:
      return PyExc_KeyError;
    case ExceptionClass::IndexError:
      return PyExc_IndexError;
    case ExceptionClass::SystemError:
      return PyExc_SystemError;
    case ExceptionClass::RecursionError:
      return PyExc_RecursionError;
  }
  // Reached only for a value outside the listed cases, which is then raised as SystemError.
  return PyExc_SystemError;
}

void raise_report(const Report& report) {
  const std::string text = format_report(report);
  PyObject* message =
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  // When the text cannot become a str, the conversion's own error stays pending and is the one
  // raised.
  if (message != nullptr) {
    // A one-element tuple, so that KeyError's argument is the text itself.
    PyErr_SetObject(exception_type(report.kind()), message);
    Py_DECREF(message);
  }
  throw py::error_already_set();
}

std::string qualified_name(PyObject* type) {
  py::object name = py::reinterpret_steal<py::object>(PyObject_GetAttrString(type, "__qualname__"));
  if (!name || !PyUnicode_Check(name.ptr())) {
    // A missing or non-str __qualname__ falls back to the C name, with the lookup's error cleared.
    PyErr_Clear();
    return reinterpret_cast<PyTypeObject*>(type)->tp_name;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return reinterpret_cast<PyTypeObject*>(type)->tp_name;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string exception_text(py::handle exception) {
  py::object text = py::reinterpret_steal<py::object>(PyObject_Str(exception.ptr()));
  Py_ssize_t size = 0;
  const char* data = text ? PyUnicode_AsUTF8AndSize(text.ptr(), &size) : nullptr;
  // Covers both a failing str() and a str that cannot be encoded as UTF-8, such as one holding
  // lone surrogates.
  if (data == nullptr) {
    PyErr_Clear();
    return kStrFailed;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

KorvaleError python_error_from_pending() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing makes value an exception instance, so a pending ValueError('bad') gives
  // "ValueError: bad"; with nothing pending, type stays null and the text is "<unknown>:
  // <exception str() failed>".
  PyErr_NormalizeException(&type, &value, &traceback);
  // Held so that they are given back also when a text below cannot be made.
  const auto type_held = py::reinterpret_steal<py::object>(type);
  const auto value_held = py::reinterpret_steal<py::object>(value);
  const auto traceback_held = py::reinterpret_steal<py::object>(traceback);
  std::string message = type != nullptr ? qualified_name(type) : std::string("<unknown>");
  message += ": " + (value != nullptr ? exception_text(value) : std::string(kStrFailed));
  return kind::PythonError{std::move(message), std::nullopt};
}

}  // namespace korvale::python
