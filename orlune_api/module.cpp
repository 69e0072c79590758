// The module entry point: creates the single-phase module "orlune_api" once per process and
// registers the classes and functions in their fixed order.

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include <atomic>

#include "crates/orlune_playback_base/py/playback_py.h"
#include "crates/orlune_recorder/py/recorder_py.h"
#include "crates/points_client/py/client_py.h"
#include "frame_utils/py/test_frame_py.h"
#include "logging_utils/py/init_logging_py.h"
#include "orlune-proto/capnp_wrappers/py/frame_py.h"
#include "py_binding/binding.h"

namespace orl::py {
namespace {

// One entry of the registration list: a class (the operation that builds or returns its type
// object) or a module function (its method definition). Each is added under its own __name__,
// as its declaration gives it.
struct Registration {
  PyTypeObject* (*get_type)();
  PyMethodDef* function;
};

constexpr Registration cls(PyTypeObject* (*get_type)()) { return {get_type, nullptr}; }
constexpr Registration fn(PyMethodDef* def) { return {nullptr, def}; }

// The order is part of the module's interface: it is the order of __all__. A class that is
// not built yet keeps its place as a comment; adding it is one line at that place.
const Registration kRegistrations[] = {
    cls(&orlune_frame_type),      // OrluneFrame
    cls(&orlune_playback_type),   // OrlunePlayback
    cls(&orlune_client_type),     // OrluneClient
    cls(&orlune_recorder_type),   // OrluneRecorder
    cls(&record_status_type),     // RecordStatus
    fn(&kInitOrluneLoggingDef),   // init_orlune_logging
    fn(&kCreateDefaultFrameDef),  // create_default_frame
    fn(&kCreateTestFrameDef),     // create_test_frame
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "orlune_api",
    "",  // an empty docstring, present rather than absent
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Identifier of the interpreter that first ran the entry point; -1 until then.
std::atomic<long long> g_first_interpreter{-1};
// The module, once created; written once under the interpreter lock and never released.
PyObject* g_module = nullptr;

// Appends `name` to the module's __all__ (creating the list when there is none) and sets the
// attribute. Python error set and false on failure.
bool add_to_module(PyObject* module, PyObject* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all) return false;
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  } else if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return false;
  }
  if (PyList_Append(all.get(), name) < 0) return false;
  return PyObject_SetAttr(module, name, value) == 0;
}

bool register_all(PyObject* module) {
  Ref module_name = Ref::steal(PyUnicode_FromString(kModuleDef.m_name));
  if (!module_name) return false;
  for (const Registration& entry : kRegistrations) {
    Ref value;
    if (entry.get_type != nullptr) {
      PyTypeObject* type = entry.get_type();
      if (type == nullptr) return false;
      value = Ref::borrow(reinterpret_cast<PyObject*>(type));
    } else {
      value = Ref::steal(PyCFunction_NewEx(entry.function, module, module_name.get()));
      if (!value) return false;
    }
    Ref name = Ref::steal(PyObject_GetAttrString(value.get(), "__name__"));
    if (!name) return false;
    if (!add_to_module(module, name.get(), value.get())) return false;
  }
  return true;
}

PyObject* init_module() {
  const long long id = compat::current_interpreter_id();
  if (id == -1) return nullptr;
  long long expected = -1;
  if (!g_first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "orlune_api does not support sub-interpreters: it can only be imported in "
                    "the first interpreter that loaded it");
    return nullptr;
  }
  if (g_module != nullptr) return Py_NewRef(g_module);
  Ref module = Ref::steal(PyModule_Create2(&kModuleDef, PYTHON_API_VERSION));
  if (!module) return nullptr;
  if (!register_all(module.get())) return nullptr;
  g_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace
}  // namespace orl::py

// PyMODINIT_FUNC: C linkage, exported, returning the module.
PyMODINIT_FUNC PyInit_orlune_api(void) {
  return orl::py::guard([] { return orl::py::init_module(); });
}
