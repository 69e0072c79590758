/*
 * Turns C++ failures into Python exceptions. raise_error sets an exception from an Error's text,
 * OSError unless another type is given, and returns nullptr so a caller can return its result
 * directly. set_error_from_current_exception maps the C++ exception in flight. prefix_type_error
 * rewrites a pending TypeError so it names the argument.
 */
#include "orlune_api/binding/errors.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "orlune_api/binding/ref.h"

namespace orl::py {

PyObject* raise_error(const Error& error) { return raise_error(PyExc_OSError, error); }

PyObject* raise_error(PyObject* exception_type, const Error& error) {
  const std::string& text = error.text();
  Ref message = Ref::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  PyErr_SetObject(exception_type, message.get());
  return nullptr;
}

void set_error_from_current_exception() noexcept {
  try {
    // Rethrows the active exception, so this must be called from inside a catch block; outside
    // one, the rethrow calls std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown C++ exception in orlune_api");
  }
}

void prefix_type_error(const char* param) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref original_type = Ref::steal(type);
  Ref original = Ref::steal(value);
  Ref original_tb = Ref::steal(traceback);
  Ref text = Ref::steal(original ? PyObject_Str(original.get()) : nullptr);
  // If str() of the original fails, or there is no original value, the message falls back to
  // "invalid argument".
  if (!text) {
    PyErr_Clear();
    text = Ref::steal(PyUnicode_FromString("invalid argument"));
    if (!text) return;
  }
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", param, text.get());
  if (!original) return;
  PyObject* type2 = nullptr;
  PyObject* value2 = nullptr;
  PyObject* tb2 = nullptr;
  PyErr_Fetch(&type2, &value2, &tb2);
  PyErr_NormalizeException(&type2, &value2, &tb2);
  // The original TypeError becomes __cause__ of the new one; PyException_SetCause takes over the
  // released reference.
  if (value2 != nullptr) PyException_SetCause(value2, original.release());
  PyErr_Restore(type2, value2, tb2);
}

}  // namespace orl::py
