/*
 * Raises the interpreter's own TypeError texts for plain methods called with a wrong or missing
 * self, and installs a plain method's definition on a class as a function bound to instances.
 */
#include "python/plain_methods.hpp"

#include <string>

namespace korvale::python {

void refuse_foreign_self(PyTypeObject* type, PyObject* self, const char* method) {
  // Both classes appear by their C names, tp_name, which may carry a module prefix on some
  // interpreters.
  raise(PyExc_TypeError, std::string("descriptor '") + method + "' for '" + type->tp_name +
                             "' objects doesn't apply to a '" + Py_TYPE(self)->tp_name +
                             "' object");
}

void refuse_missing_self(PyTypeObject* type, const char* method) {
  // Named as CPython names it on every interpreter.
  const std::string name = module_class_name(type);
  raise(PyExc_TypeError,
        std::string("descriptor '") + method + "' of '" + name + "' object needs an argument");
}

void install_method_def(py::handle cls, PyMethodDef& def) {
  // A builtin function is not a descriptor, so it is wrapped in an instance method, which binds
  // the instance as the first argument on attribute access; the null self and module leave self to
  // come from that call.
  auto function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, nullptr, nullptr));
  if (!function) throw py::error_already_set();
  auto method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  if (PyObject_SetAttrString(cls.ptr(), def.ml_name, method.ptr()) < 0) {
    throw py::error_already_set();
  }
}

}  // namespace korvale::python
