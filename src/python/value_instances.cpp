/*
 * Builds the TypeError text for an instance that holds no value, naming its class the same way on
 * every interpreter.
 */
#include "python/value_instances.hpp"

#include <cstring>

namespace korvale::python {

std::string module_class_name(PyTypeObject* type) {
  // CPython names the class "korvale.Node", PyPy "Node".
  const char* name = type->tp_name;
  // For example, "korvale.Node" becomes "Node"; a name without a dot stays as it is.
  if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
  return std::string("korvale.") + name;
}

std::string no_value_text(PyObject* object) {
  return module_class_name(Py_TYPE(object)) +
         " object has no value: instances are made by the module";
}

void refuse_instance_without_value(PyObject* object) {
  raise(PyExc_TypeError, no_value_text(object));
}

}  // namespace korvale::python
