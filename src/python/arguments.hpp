// Reading the arguments of the module's methods: every Python object that a
// method takes becomes the core's text, flag, uid, constant or property map
// here (the values inside a map are converted by conversions.hpp). All of it
// needs the interpreter lock and runs on the calling thread.
//
// The readers named *_argument name the argument in their TypeError
// ("argument 'name': reason"); the others raise the bare reason, or a report
// with the caller's context line attached.
#pragma once

#include <string>
#include <vector>

#include "base/uid.hpp"
#include "constants/constant.hpp"
#include "properties/property_map.hpp"
#include "python/py.hpp"

namespace korvale::python {

// Raises TypeError "argument 'name': reason".
[[noreturn]] void raise_argument_error(const char* argument, const std::string& reason);

// The str argument as UTF-8, or TypeError naming the argument.
std::string str_argument(py::handle object, const char* argument);

// The bool argument (exactly True or False: 0 and 1 are refused), or TypeError
// naming the argument.
bool bool_argument(py::handle object, const char* argument);

// The items of a tuple of str arguments (*args) from position `first` on, each
// read by str_argument under the one name `argument`.
std::vector<std::string> str_arguments(PyObject* tuple, Py_ssize_t first, const char* argument);

// Copies of the constants argument's items, in sequence order: None for none,
// else a sequence of Constant (a str is refused although it is a sequence).
std::vector<Constant> constants_argument(const py::object& constants);

// The str as UTF-8, or TypeError with the bare cast reason. A str without a
// UTF-8 form raises the interpreter's own error.
std::string str_value(py::handle object);

// A snapshot of the dict's (key, value) items, or TypeError with the bare cast
// reason. Converting the values may make Python objects, and so run the
// collector, whose finalisers could change the dict meanwhile.
py::list dict_items(py::handle map);

// The node uid that a hex str names (str_value, then the text): the report
// of a text that names none is raised with `line` attached.
Uid uid_value(py::handle key, const char* line);

// The edge uid that a tuple (start, end) of hex strs names: TypeError for
// another object or another length, then both items are read as strs, then
// parsed (a report raised with `start_line` or `end_line` attached).
EdgeUid edge_uid_value(py::handle key, const char* start_line, const char* end_line);

// The map of a dict (property_map_new, conversions.hpp); its report is raised
// with `line` attached.
PropertyMap property_map_value(py::handle object, const char* line);

}  // namespace korvale::python
