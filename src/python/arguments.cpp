/*
 * Turns the Python objects that the module's methods receive into core values: strs, bools, tuples
 * of strs, a constants sequence, hex uids, edge uid pairs and property maps. Failures of the
 * argument readers go through raise_argument_error, so every TypeError carries the "argument
 * 'name': " prefix. The value readers raise the bare cast reason instead, and route uid text
 * through str_value and then uid_of, where a parse failure becomes a report with the caller's line
 * attached.
 */
#include "python/arguments.hpp"

#include <algorithm>
#include <utility>

#include "python/conversions.hpp"
#include "python/py_errors.hpp"
#include "python/value_instances.hpp"
#include "text/hex_to_uid.hpp"

namespace korvale::python {

void raise_argument_error(const char* argument, const std::string& reason) {
  raise(PyExc_TypeError, "argument '" + std::string(argument) + "': " + reason);
}

std::string str_argument(py::handle object, const char* argument) {
  if (!PyUnicode_Check(object.ptr())) raise_argument_error(argument, cast_reason(object, "str"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
  // PyUnicode_AsUTF8AndSize returns null with an exception set, so the pending error decides which
  // of the two cases below applies.
  if (data == nullptr) {
    // No memory for the UTF-8 form: the interpreter's MemoryError as it is.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
    // No UTF-8 form (a lone surrogate): report the interpreter's reason.
    const KorvaleError error = python_error_from_pending();
    raise_argument_error(argument, std::get<kind::PythonError>(error).message);
  }
  // The size is passed explicitly so that embedded NUL characters survive the copy.
  return std::string(data, static_cast<std::size_t>(size));
}

bool bool_argument(py::handle object, const char* argument) {
  if (!PyBool_Check(object.ptr())) raise_argument_error(argument, cast_reason(object, "bool"));
  // True and False are the only bool objects, so identity with Py_True gives the value.
  return object.ptr() == Py_True;
}

std::vector<std::string> str_arguments(PyObject* tuple, Py_ssize_t first, const char* argument) {
  const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
  std::vector<std::string> texts;
  // When `first` is past the end, count - first is negative; it is clamped to zero, the loop runs
  // no times and the result is empty.
  texts.reserve(static_cast<std::size_t>(std::max<Py_ssize_t>(0, count - first)));
  for (Py_ssize_t i = first; i < count; ++i) {
    texts.push_back(str_argument(PyTuple_GET_ITEM(tuple, i), argument));
  }
  return texts;
}

namespace {

bool is_sequence(py::handle object) {
  // PySequence_Check is the fast path; the abstract base class also catches classes that are only
  // registered as Sequence, and -1 from PyObject_IsInstance means its own exception is pending.
  if (PySequence_Check(object.ptr())) return true;
  py::object abc = py::module_::import("collections.abc").attr("Sequence");
  const int is_instance = PyObject_IsInstance(object.ptr(), abc.ptr());
  if (is_instance < 0) throw py::error_already_set();
  return is_instance == 1;
}

// Runs step(), a step of the iteration over the constants argument: a
// sequence whose iteration fails with a TypeError gets the argument's name
// like every other conversion failure of the argument.
template <class Step>
auto naming_constants(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    const std::string text = exception_text(error.value());
    // This is a starts-with test: an error that already names the argument, such as
    // next_constant's own TypeError, is rethrown unchanged so the prefix is not doubled.
    if (text.rfind("argument 'constants': ", 0) == 0) throw;
    raise_argument_error("constants", text);
  }
}

// The iterator's next item, which must be a Constant; null at the end.
py::object next_constant(py::handle iterator) {
  // PyIter_Next returns a new reference, or null both at the end and on error; PyErr_Occurred
  // tells the two apart.
  auto item = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
  if (!item) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return item;
  }
  if (!py::isinstance<Constant>(item)) {
    raise_argument_error("constants", cast_reason(item, "Constant"));
  }
  return item;
}

}  // namespace

std::vector<Constant> constants_argument(const py::object& constants) {
  if (constants.is_none()) return {};
  // The str check must come first, since a str passes the sequence check.
  if (PyUnicode_Check(constants.ptr())) {
    raise_argument_error("constants", "Can't extract `str` to `Vec`");
  }
  if (!is_sequence(constants)) {
    raise_argument_error("constants", cast_reason(constants, "Sequence"));
  }
  std::vector<Constant> copies;
  // Both the call to iter() and each step of the iteration are wrapped, so a TypeError from the
  // sequence's own __iter__ or __next__ gets the argument's name.
  const py::iterator items = naming_constants([&] { return py::iter(constants); });
  // Copied outside naming_constants: a Constant without a value (PyPy) is
  // refused with the text of any call on it, not as the argument.
  while (py::object item = naming_constants([&] { return next_constant(items); })) {
    copies.push_back(item.cast<const Constant&>());
  }
  return copies;
}

std::string str_value(py::handle object) {
  if (!PyUnicode_Check(object.ptr())) raise(PyExc_TypeError, cast_reason(object, "str"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
  // Unlike str_argument, any failure to make the UTF-8 form propagates the interpreter's exception
  // unchanged.
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

py::list dict_items(py::handle map) {
  if (!PyDict_Check(map.ptr())) raise(PyExc_TypeError, cast_reason(map, "dict"));
  // PyDict_Items returns a new list, so the reference is stolen; null means the call failed.
  auto items = py::reinterpret_steal<py::list>(PyDict_Items(map.ptr()));
  if (!items) throw py::error_already_set();
  return items;
}

namespace {

Uid uid_of(const std::string& text, const char* line) {
  Result<Uid> uid = hex_str_to_uid(text);
  if (!uid) raise_report(std::move(uid.error()).attach(line));
  return *uid;
}

}  // namespace

Uid uid_value(py::handle key, const char* line) {
  return uid_of(str_value(key), line);
}

EdgeUid edge_uid_value(py::handle key, const char* start_line, const char* end_line) {
  if (!PyTuple_Check(key.ptr())) raise(PyExc_TypeError, cast_reason(key, "tuple"));
  const Py_ssize_t length = PyTuple_GET_SIZE(key.ptr());
  if (length != 2) {
    // For example, a tuple of three items gives "expected tuple of length 2, but got tuple of
    // length 3".
    raise(PyExc_TypeError,
          "expected tuple of length 2, but got tuple of length " + std::to_string(length));
  }
  // Both items are read as strs before either is parsed, so a non-str end is reported ahead of a
  // bad hex start.
  const std::string start = str_value(PyTuple_GET_ITEM(key.ptr(), 0));
  const std::string end = str_value(PyTuple_GET_ITEM(key.ptr(), 1));
  return EdgeUid{uid_of(start, start_line), uid_of(end, end_line)};
}

PropertyMap property_map_value(py::handle object, const char* line) {
  Result<PropertyMap> map = property_map_new(object);
  if (!map) raise_report(std::move(map.error()).attach(line));
  return std::move(*map);
}

}  // namespace korvale::python
