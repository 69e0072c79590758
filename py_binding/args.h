// Argument matching and conversion for functions and methods the interpreter calls.
//
// A Python-callable entry point is split in two, as in CPython's own clinic-generated code: a
// thin parser that matches and converts the arguments, raising the interpreter's usual
// TypeError or OverflowError, and a typed implementation that never sees a PyObject argument.
// The matching is derived from the member's declaration (declare.h), which calls the parser
// with the matched arguments; the parser converts them, each named by its parameter:
//
//   PyObject* spherical(PyObject* self, Args a) {     // a[0]: the argument of "degrees"
//     bool degrees = false;
//     if (!convert_optional(a[0], &degrees)) return nullptr;
//     return spherical_impl(frame_of(self), degrees);
//   }
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

namespace orl::py {

// Parameters that are all positional-or-keyword; the first `required` must be given.
struct Signature {
  const char* name;  // as shown in messages: "create_test_frame", "OrluneFrame.__new__"
  std::span<const char* const> params;
  std::size_t required = 0;
};

// One argument of a matched call: the object (borrowed; nullptr when it was not given) and the
// name of its parameter, which the converters put in their messages.
struct Argument {
  PyObject* object;
  const char* param;
};

// The arguments of one call as match_arguments() left them, by parameter position: a[i] is the
// argument of sig.params[i]. Valid for the call only.
class Args {
 public:
  Args(const Signature& sig, PyObject* const* found) : sig_(&sig), found_(found) {}
  Argument operator[](std::size_t i) const { return {found_[i], sig_->params[i]}; }
  std::size_t size() const { return sig_->params.size(); }

 private:
  const Signature* sig_;
  PyObject* const* found_;
};

// Matches a vectorcall (METH_FASTCALL | METH_KEYWORDS) argument list against `sig`. On success
// found[i] holds a borrowed reference to the argument for params[i], or nullptr when it was
// not given. On failure raises TypeError worded as the interpreter words it (too many
// positional arguments, unexpected keyword, repeated argument, missing required argument,
// keywords that are not strings) and returns false. `found` has sig.params.size() entries.
bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** found);
// The same for a tuple and an optional keyword dict (tp_new, tp_init).
bool match_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** found);

// Converters. Each takes the argument object and the parameter's name, stores the value and
// returns true, or raises and returns false: TypeError "argument 'name': <reason>" for a
// wrong type, OverflowError "argument 'name': <reason>" for an integer outside the target's
// range.

// A str, as UTF-8.
bool convert(PyObject* object, const char* param, std::string* out);
// A str that goes on as a C string (a path, an address): as above, and ValueError "argument
// 'name': embedded null character" when it holds a NUL, at which the C string would end and
// name something else than the str does.
bool convert_c_string(PyObject* object, const char* param, std::string* out);
// A Python bool or a NumPy boolean scalar (recognised by its type name, without importing
// NumPy). An int, or anything else, is refused.
bool convert(PyObject* object, const char* param, bool* out);
// A float, an int, or anything with __float__ / __index__.
bool convert(PyObject* object, const char* param, double* out);
bool convert(PyObject* object, const char* param, float* out);
// An int (or anything with __index__), in the range of the target type.
bool convert_signed(PyObject* object, const char* param, long long min, long long max,
                    long long* out);
bool convert_unsigned(PyObject* object, const char* param, unsigned long long max,
                      unsigned long long* out);

template <std::integral T>
  requires(!std::same_as<T, bool>)
bool convert(PyObject* object, const char* param, T* out) {
  if constexpr (std::is_signed_v<T>) {
    long long value = 0;
    if (!convert_signed(object, param, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                        &value)) {
      return false;
    }
    *out = static_cast<T>(value);
  } else {
    unsigned long long value = 0;
    if (!convert_unsigned(object, param, std::numeric_limits<T>::max(), &value)) return false;
    *out = static_cast<T>(value);
  }
  return true;
}

// For optional parameters: an argument that was not given (nullptr) or None leaves `*out`
// (the default) unchanged.
template <typename T>
bool convert_optional(PyObject* object, const char* param, T* out) {
  if (object == nullptr || object == Py_None) return true;
  return convert(object, param, out);
}

// The same converters for a matched argument, named by its parameter.
template <typename T>
bool convert(Argument argument, T* out) {
  return convert(argument.object, argument.param, out);
}
inline bool convert_c_string(Argument argument, std::string* out) {
  return convert_c_string(argument.object, argument.param, out);
}
template <typename T>
bool convert_optional(Argument argument, T* out) {
  return convert_optional(argument.object, argument.param, out);
}

}  // namespace orl::py
