#include "python/class_lifecycle.hpp"

#include <string>
#include <unordered_set>

#include "python/plain_methods.hpp"
#include "python/pybind11_internals.hpp"
#include "python/releases.hpp"
#include "python/value_instances.hpp"

namespace korvale::python {

namespace {

// --- Construction -----------------------------------------------------------

// "Query()" then fails with the interpreter's TypeError, and the base's
// __new__ refuses the class as not safe.
void forbid_instantiation(PyTypeObject* type) {
  type->tp_new = nullptr;
#if defined(Py_TPFLAGS_DISALLOW_INSTANTIATION)  // not in every interpreter's headers
  type->tp_flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
#endif
}

// A new laid-out instance of one of the module's classes, or null with the
// exception set: pybind11's own __new__ would lay out a null pointer when the
// interpreter has no memory for the object. A function of the C API.
PyObject* new_laid_out(PyTypeObject* type) {
  return call_translated([type] { return make_instance(type); });
}

// A second __init__ on a made instance is ignored by pybind11, so the call
// that follows from type.__call__ changes nothing.
PyObject* new_and_init(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* self = new_laid_out(type);
  if (self == nullptr) return nullptr;
  if (type->tp_init(self, args, kwargs) < 0) {
    Py_DECREF(self);
    return nullptr;
  }
  return self;
}

// --- Deallocation -----------------------------------------------------------

// What pybind11_object_dealloc does after its teardown of the value.
void free_bare_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// Once pybind11 has destroyed the value (and with it maybe the last handle to
// a store), gives back the references queued meanwhile, with no lock held. An
// instance that pybind11 never laid out (PyPy's object.__new__ makes one of
// zeroed memory) is freed without pybind11's teardown, which would read its
// null layout.
extern "C" void dealloc_and_release(PyObject* self) {
  if (is_laid_out(self)) {
    dealloc_laid_out_instance(self);
  } else {
    free_bare_instance(self);
  }
  // Cheap when nothing is queued, which is the rule: result rows free their
  // reference objects by the thousand.
  drain_released_opaques();
}

// --- PyPy: the same guards as class attributes ------------------------------
//
// PyPy keeps its own view of a type and ignores changes to tp_new and to the
// flags above; there the same guards are class attributes, set once the class
// is complete and before it is sealed. The functions are compiled everywhere,
// so that both builds check them.

// PyPy's object.__new__ makes an instance that pybind11 never laid out, whose
// __init__ would read that null layout: there each constructor's __init__ is
// this function, which refuses such an instance first. It is a function of
// the C API, bound as pybind11 binds methods: pybind11 would take a function
// of its own named __init__ for a constructor and read the layout itself.
struct CheckedInit {
  PyTypeObject* type;
  PyObject* init;   // pybind11's
  std::string doc;  // the signature, made from the class's
  PyMethodDef method;
};

// `entry` is a capsule of the class's CheckedInit; `args` starts with self.
// The release guard is the __init__'s that this one calls. A function of the
// C API: it sets the exception and returns null rather than throw.
PyObject* checked_init(PyObject* entry, PyObject* args, PyObject* kwargs) {
  const auto* checked = static_cast<const CheckedInit*>(PyCapsule_GetPointer(entry, nullptr));
  PyObject* self = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
  // Any other self is pybind11's to refuse.
  if (self != nullptr && Py_TYPE(self) == checked->type && !is_laid_out(self)) {
    PyErr_SetString(PyExc_TypeError, no_value_text(self).c_str());
    return nullptr;
  }
  return PyObject_Call(checked->init, args, kwargs);
}

[[maybe_unused]] void check_init_at_python_level(py::module_& module, py::handle cls,
                                                 py::handle set_attribute) {
  // Lives as long as the process, and so do its references (never given back
  // after the interpreter is gone).
  auto* entry = new CheckedInit{reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                py::object(cls.attr("__init__")).release().ptr(),
                                "",
                                {}};
  // PyPy shows no docstring of a method read from the class.
  const std::string parameters = cls.attr("__text_signature__").cast<std::string>();
  entry->doc = "__init__(self" + std::string(parameters.size() > 2 ? ", " : "") +
               parameters.substr(1) + "\n--\n\n";
  entry->method = {"__init__",
                   reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&checked_init)),
                   METH_VARARGS | METH_KEYWORDS, entry->doc.c_str()};
  py::capsule capsule(static_cast<void*>(entry));
  auto function = py::reinterpret_steal<py::object>(
      PyCFunction_NewEx(&entry->method, capsule.ptr(), module.attr("__name__").ptr()));
  if (!function) throw py::error_already_set();
  auto method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  set_attribute(cls, "__init__", method);
}

[[maybe_unused]] void guard_at_python_level(py::module_& module, py::handle cls,
                                            const std::string& name, ClassOptions options) {
  // The guards' docstrings are pybind11's own, whatever the class chose for
  // its methods.
  py::options docstrings;
  docstrings.enable_function_signatures();
  py::object set_attribute = py::module_::import("builtins").attr("type").attr("__setattr__");
  if (options.constructible) {
    py::object allocate = cls.attr("__mro__")[py::int_(1)].attr("__new__");
    // The class's own instances are made as new_laid_out makes them; any other
    // class is the base's __new__'s to check.
    const auto make = [allocate, cls](const py::object& type) -> py::object {
      if (type.is(cls)) return make_instance(reinterpret_cast<PyTypeObject*>(cls.ptr()));
      return allocate(type);
    };
    set_attribute(cls, "__new__",
                  py::staticmethod(py::cpp_function(
                      [make](py::object type, const py::args& args, const py::kwargs& kwargs) {
                        ReleaseGuard guard;
                        py::object self = make(type);
                        type.attr("__init__")(self, *args, **kwargs);
                        return self;
                      })));
    check_init_at_python_level(module, cls, set_attribute);
  } else {
    const std::string text = "cannot create 'korvale." + name + "' instances";
    set_attribute(cls, "__new__",
                  py::staticmethod(py::cpp_function([text](const py::args&, const py::kwargs&) {
                    ReleaseGuard guard;
                    raise(PyExc_TypeError, text);
                  })));
  }
  // Without an instance layout PyPy's copy and pickle would take the object
  // apart; CPython refuses them with this text.
  const std::string text = "cannot pickle 'korvale." + name + "' object";
  set_attribute(cls, "__reduce_ex__",
                py::cpp_function(
                    [text](py::handle, py::handle) {
                      ReleaseGuard guard;
                      raise(PyExc_TypeError, text);
                    },
                    py::is_method(cls)));
}

// --- Final and sealed classes -----------------------------------------------

[[maybe_unused]] py::object pybind11_metaclass() {
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(default_metaclass()));
}

#if defined(PYPY_VERSION)
// The classes that finish_class has sealed; touched under the GIL only.
std::unordered_set<PyObject*>& sealed_classes() {
  static auto* sealed = new std::unordered_set<PyObject*>();
  return *sealed;
}

[[noreturn]] void refuse_change(py::handle cls, py::handle name) {
  raise(PyExc_TypeError, "cannot set '" + py::str(name).cast<std::string>() +
                             "' attribute of immutable type 'korvale." +
                             py::str(cls.attr("__name__")).cast<std::string>() + "'");
}

// PyPy's cpyext lets any extension type be subclassed, whatever its flags say,
// and a base's __init_subclass__ is no guard: a mixin before it in the bases
// may not call it. The metaclass's __new__ runs for every class statement
// with one of ours among the bases, so it refuses them all.
py::object make_refusing_metaclass() {
  py::object base = pybind11_metaclass();
  py::dict body;
  body["__module__"] = py::str("korvale");
  body["__new__"] = py::staticmethod(
      py::cpp_function([base](py::object metaclass, py::object name, py::tuple bases,
                              py::object namespace_, const py::kwargs& keywords) -> py::object {
        for (py::handle candidate : bases) {
          if (py::isinstance(candidate, base) &&
              py::str(candidate.attr("__module__")).cast<std::string>() == "korvale") {
            raise(PyExc_TypeError, "type 'korvale." +
                                       py::str(candidate.attr("__name__")).cast<std::string>() +
                                       "' is not an acceptable base type");
          }
        }
        return base.attr("__new__")(metaclass, name, bases, namespace_, **keywords);
      }));
  py::object metaclass = py::type::of(base)("korvale_final_type", py::make_tuple(base), body);
  // Nor does PyPy honour the flag that makes a type immutable: a sealed class
  // refuses changes here, with CPython's text.
  metaclass.attr("__setattr__") = py::cpp_function(
      [base](py::handle cls, py::handle name, py::handle value) {
        if (sealed_classes().contains(cls.ptr())) refuse_change(cls, name);
        base.attr("__setattr__")(cls, name, value);
      },
      py::is_method(metaclass));
  metaclass.attr("__delattr__") = py::cpp_function(
      [base](py::handle cls, py::handle name) {
        if (sealed_classes().contains(cls.ptr())) refuse_change(cls, name);
        base.attr("__delattr__")(cls, name);
      },
      py::is_method(metaclass));
  return metaclass;
}
#endif

// Makes the class refuse every later change of its attributes where the
// interpreter ignores Py_TPFLAGS_IMMUTABLETYPE.
void seal_class(py::handle cls) {
#if defined(PYPY_VERSION)
  sealed_classes().insert(cls.ptr());
#else
  static_cast<void>(cls);  // CPython honours Py_TPFLAGS_IMMUTABLETYPE itself
#endif
}

}  // namespace

py::metaclass final_metaclass() {
#if defined(PYPY_VERSION)
  // One metaclass for all the module's classes, made on first use under the
  // GIL and kept for the process's life (no release after the interpreter is
  // gone).
  static auto* metaclass = new py::object(make_refusing_metaclass());
  return py::metaclass(*metaclass);
#else
  return py::metaclass(pybind11_metaclass());
#endif
}

void finish_class(py::module_& module, py::handle cls, ClassOptions options) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  const std::string name = cls.attr("__name__").cast<std::string>();
  if (options.constructible) {
    type->tp_new = &new_and_init;
  } else {
    forbid_instantiation(type);
  }
#if defined(PYPY_VERSION)
  guard_at_python_level(module, cls, name, options);
#endif
  // Read by the interpreter at each deallocation, on PyPy too.
  type->tp_dealloc = &dealloc_and_release;
#if defined(Py_TPFLAGS_IMMUTABLETYPE)
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
#endif
  PyType_Modified(type);
  seal_class(cls);
  module.attr("__all__").cast<py::list>().append(name);
}

}  // namespace korvale::python
