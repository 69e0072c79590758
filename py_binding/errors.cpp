/*
 * Converts library Error values and C++ exceptions being handled into pending Python exceptions,
 * and rewrites a pending exception into a new one that carries a prefix and chains the old one as
 * its __cause__. raise_error decodes the error text as UTF-8, replacing bad bytes, and always
 * returns nullptr. prefix_type_error is a TypeError-only front end to raise_chained.
 */
#include "py_binding/errors.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "py_binding/ref.h"

namespace orl::py {

PyObject* raise_error(const Error& error) { return raise_error(PyExc_OSError, error); }

PyObject* raise_error(PyObject* exception_type, const Error& error) {
  const std::string& text = error.text();
  Ref message = Ref::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  // If decoding fails, the decoder's own Python error stays pending in place of the requested
  // exception, and nullptr is still returned.
  if (!message) return nullptr;
  PyErr_SetObject(exception_type, message.get());
  return nullptr;
}

void set_error_from_current_exception() noexcept {
  try {
    // Rethrows the exception being handled; outside a catch block there is none, and the language
    // then calls std::terminate.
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
  raise_chained(PyExc_TypeError, (std::string("argument '") + param + "': ").c_str(), false);
}

void raise_chained(PyObject* exception_type, const char* prefix, bool with_type_name) {
  Ref original = Ref::steal(compat::fetch_exception());
  Ref description;
  if (original) {
    Ref text = Ref::steal(PyObject_Str(original.get()));
    if (text && with_type_name) {
      PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(original.get()));
      Ref name = Ref::steal(PyObject_GetAttrString(type, "__name__"));
      if (name) {
        description = Ref::steal(PyUnicode_FromFormat("%U: %U", name.get(), text.get()));
      }
    } else if (text) {
      description = std::move(text);
    }
  }
  // Reached when there was no original, when str() failed, or when the name lookup or formatting
  // failed; clearing drops any error those attempts left before the new one is raised.
  if (!description) {
    PyErr_Clear();
    description = Ref::steal(PyUnicode_FromString("unknown error"));
    if (!description) return;
  }
  // With prefix "argument 'x': " and an original TypeError "expected int", the message is
  // "argument 'x': expected int", or "argument 'x': TypeError: expected int" when with_type_name
  // is set.
  PyErr_Format(exception_type, "%s%U", prefix, description.get());
  if (!original) return;
  // The new exception is fetched back so that its cause can be set before it is restored.
  PyObject* raised = compat::fetch_exception();
  if (raised == nullptr) return;
  PyException_SetCause(raised, original.release());  // takes the reference
  compat::restore_exception(raised);
}

}  // namespace orl::py
