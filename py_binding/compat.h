// Python-version differences (CPython 3.9 to 3.14) in one place. Every file of the binding
// layer and every py/ class includes this header instead of <Python.h> directly.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

// Py_NewRef / Py_XNewRef arrived in 3.10.
#if PY_VERSION_HEX < 0x030A0000
static inline PyObject* orl_py_new_ref(PyObject* o) {
  Py_INCREF(o);
  return o;
}
static inline PyObject* orl_py_xnew_ref(PyObject* o) {
  Py_XINCREF(o);
  return o;
}
#define Py_NewRef(o) orl_py_new_ref((PyObject*)(o))
#define Py_XNewRef(o) orl_py_xnew_ref((PyObject*)(o))
#endif

namespace orl::py::compat {

// Heap types made from a PyType_Spec keep only the docstring part of Py_tp_doc, so the text
// signature in front of it would be lost (__text_signature__ None). Restores the full internal
// doc text ("Name(sig)\n--\n\ndoc") on the type; __doc__ stays the docstring alone, as it is
// held in the type's dict. Returns false with a Python error set on failure.
inline bool keep_type_text_signature(PyTypeObject* type, const char* internal_doc) {
  const size_t len = std::char_traits<char>::length(internal_doc) + 1;
  char* copy = static_cast<char*>(PyObject_Malloc(len));
  if (copy == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  std::char_traits<char>::copy(copy, internal_doc, len);
  PyObject_Free(const_cast<char*>(type->tp_doc));
  type->tp_doc = copy;
  PyType_Modified(type);
  return true;
}

// Takes the pending exception (normalized, traceback attached) out of the interpreter; nullptr
// when none is set. 3.12 replaced the (type, value, traceback) triple by one object.
inline PyObject* fetch_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

// Sets `exception` (a reference that this call takes over) as the pending exception.
inline void restore_exception(PyObject* exception) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception);
#else
  PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception)));
  PyErr_Restore(type, exception, PyException_GetTraceback(exception));
#endif
}

// The identifier of the calling thread's interpreter, or -1 with a Python error set.
inline long long current_interpreter_id() {
  PyInterpreterState* state = PyInterpreterState_Get();
  if (state == nullptr) return -1;
  return PyInterpreterState_GetID(state);
}

}  // namespace orl::py::compat
