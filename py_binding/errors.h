// Turning library errors and C++ exceptions into Python exceptions.
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include "base/result.h"

namespace orl::py {

// Raises the Python exception for a failed library operation: OSError (also named IOError)
// with the error's text. Always returns nullptr, so `return raise_error(result.error());`.
PyObject* raise_error(const Error& error);
// The same with another exception class, for the few operations whose failure the Python side
// reports differently.
PyObject* raise_error(PyObject* exception_type, const Error& error);

// Sets the Python exception for the C++ exception being handled (call inside a catch block):
// std::bad_alloc becomes MemoryError, anything else SystemError with its description.
void set_error_from_current_exception() noexcept;

// Runs `body` and returns its result; a C++ exception that escapes it is turned into the
// Python exception and `on_error` is returned instead. Every entry point the interpreter calls
// runs its body through this, so no C++ exception ever reaches the interpreter.
template <typename R, typename F>
R guard_as(R on_error, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception();
    return on_error;
  }
}

template <typename F>
PyObject* guard(F&& body) noexcept {
  return guard_as<PyObject*>(nullptr, static_cast<F&&>(body));
}

// If the pending Python exception is a TypeError, replaces it by a TypeError whose message is
// "argument '<param>': " followed by the original message (and chains the original as its
// cause). Other exceptions are left as they are. Call only with an exception set.
void prefix_type_error(const char* param);

// Replaces the pending exception by a new `exception_type` whose message is `prefix` followed
// by the original's message ("<TypeName>: <message>" when `with_type_name`), with the original
// chained as its __cause__. Call only with an exception set.
void raise_chained(PyObject* exception_type, const char* prefix, bool with_type_name);

}  // namespace orl::py
