// How each of the module's classes is made and finished, on every
// interpreter, so that Python never reaches an instance whose C++ value was
// not made, nor changes or subclasses a class.
//
// pybind11's __new__ only allocates; the value is made by __init__, and a
// method called on an instance that skipped __init__ would read raw memory.
// pybind11's is_final clears the base-type flag, and the immutable-type flag
// keeps attributes from being changed, but not every interpreter honours
// either.
#pragma once

#include "python/py.hpp"

namespace korvale::python {

// The metaclass to make each of the module's classes with, next to
// py::is_final(). Where the interpreter ignores the base-type flag, it refuses
// a class statement naming one of them as a base with TypeError "type
// 'korvale.Name' is not an acceptable base type", before the class exists:
// an instance of such a class would lack the C++ object its methods expect.
// Elsewhere it is pybind11's own metaclass.
py::metaclass final_metaclass();

struct ClassOptions {
  // Whether calling the class makes an instance (through its __init__); else
  // its instances come only from the module's own methods.
  bool constructible = false;
};

// The last step of registering a class made with final_metaclass(), once all
// its methods are defined. A class that is not constructible loses __new__
// altogether; a constructible one makes its value within __new__. Every
// instance deallocates through the module's hook, which gives back the
// Python objects that its value held and frees an instance without a value
// safely. No attribute of the class can be changed afterwards, so none of
// this can be undone. The class's name goes last into the module's __all__.
void finish_class(py::module_& module, py::handle cls, ClassOptions options);

}  // namespace korvale::python
