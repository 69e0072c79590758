/*
 * Matches the arguments of a Python call against a Signature's parameter names and converts the
 * matched objects to C++ values, raising the interpreter's own exception types and wording. Both
 * match_arguments overloads clear the found array, place positional arguments by index and
 * keywords by name through place_keyword, and end with check_required. The only difference is the
 * input: a vectorcall array with a name tuple, or a tuple with a dict. Each converter takes the
 * parameter name for its messages; the integer converters go through __index__ and then check a
 * range the caller passes.
 */
#include "py_binding/args.h"

#include <cstring>
#include <string>
#include <string_view>

#include "py_binding/errors.h"
#include "py_binding/ref.h"

namespace orl::py {
namespace {

// Always sets TypeError and returns false; the wording depends on whether every parameter is
// required. For 3 parameters, 2 of them required, and 4 given, it reads "f() takes from 2 to 3
// positional arguments but 4 were given".
bool too_many_positional(const Signature& sig, Py_ssize_t given) {
  const std::size_t max = sig.params.size();
  const char* was = given == 1 ? "was" : "were";
  if (sig.required == max) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", sig.name,
                 max, max == 1 ? "" : "s", given, was);
  } else {
    PyErr_Format(PyExc_TypeError,
                 "%s() takes from %zu to %zu positional arguments but %zd %s given", sig.name,
                 sig.required, max, given, was);
  }
  return false;
}

// Stores one keyword argument; false with TypeError when it is unknown or already given.
bool place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** found) {
  // A keyword dict can carry non-string keys; these are refused before any name is compared.
  if (!PyUnicode_Check(key)) {
    PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", sig.name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* name = PyUnicode_AsUTF8AndSize(key, &size);
  if (name == nullptr) return false;
  // Comparing with the explicit length means a key holding an embedded NUL never matches a
  // parameter name.
  const std::string_view key_view(name, static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (key_view != sig.params[i]) continue;
    // A slot that is already filled, by a positional argument or an earlier keyword, means the
    // value is repeated.
    if (found[i] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.name,
                   sig.params[i]);
      return false;
    }
    found[i] = value;
    return true;
  }
  // %U formats the key object itself.
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
  return false;
}

// Only the first `required` slots must be filled; optional ones may stay nullptr. Counting the
// missing names first lets the loop below choose its separators.
bool check_required(const Signature& sig, PyObject** found) {
  std::string names;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (found[i] == nullptr) ++missing;
  }
  if (missing == 0) return true;
  // 'a'; 'a' and 'b'; 'a', 'b', and 'c'
  std::size_t listed = 0;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (found[i] != nullptr) continue;
    ++listed;
    // With two missing names the separator is " and ". With three, the second name gets ", " and
    // the third ", and ", giving 'a', 'b', and 'c'.
    if (listed > 1) names += missing == 2 ? " and " : (listed == missing ? ", and " : ", ");
    names += '\'';
    names += sig.params[i];
    names += '\'';
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", sig.name,
               missing, missing == 1 ? "" : "s", names.c_str());
  return false;
}

bool is_numpy_bool(PyObject* object) {
  // NumPy 2 names its scalar type "numpy.bool", NumPy 1 "numpy.bool_".
  const char* name = Py_TYPE(object)->tp_name;
  // Recognising the type by its name avoids importing NumPy; any type with either name passes.
  return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

}  // namespace

bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** found) {
  // PyVectorcall_NARGS masks off the flag bit a caller may set in nargs, leaving the count.
  const Py_ssize_t positional = PyVectorcall_NARGS(nargs);
  // Clearing every slot first is what lets check_required and the parsers treat nullptr as "not
  // given".
  for (std::size_t i = 0; i < sig.params.size(); ++i) found[i] = nullptr;
  // Checked before any slot is written, so at most params.size() slots are touched.
  if (positional > static_cast<Py_ssize_t>(sig.params.size())) {
    return too_many_positional(sig, positional);
  }
  for (Py_ssize_t i = 0; i < positional; ++i) found[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
      // Keyword values follow the positional ones in `args`, in the order of the names in kwnames.
      if (!place_keyword(sig, PyTuple_GET_ITEM(kwnames, i), args[positional + i], found)) {
        return false;
      }
    }
  }
  return check_required(sig, found);
}

bool match_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** found) {
  for (std::size_t i = 0; i < sig.params.size(); ++i) found[i] = nullptr;
  // A null tuple counts as no positional arguments.
  const Py_ssize_t positional = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  if (positional > static_cast<Py_ssize_t>(sig.params.size())) {
    return too_many_positional(sig, positional);
  }
  for (Py_ssize_t i = 0; i < positional; ++i) found[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next yields borrowed references, which are stored as they are.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(sig, key, value, found)) return false;
    }
  }
  return check_required(sig, found);
}

bool convert(PyObject* object, const char* param, std::string* out) {
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'str'", param,
                 Py_TYPE(object)->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return false;  // lone surrogates: UnicodeEncodeError
  // The explicit size keeps embedded NULs; convert_c_string is the variant that refuses them.
  out->assign(data, static_cast<std::size_t>(size));
  return true;
}

bool convert_c_string(PyObject* object, const char* param, std::string* out) {
  if (!convert(object, param, out)) return false;
  // A NUL at any position, index 0 included, is refused.
  if (out->find('\0') != std::string::npos) {
    PyErr_Format(PyExc_ValueError, "argument '%s': embedded null character", param);
    return false;
  }
  return true;
}

bool convert(PyObject* object, const char* param, bool* out) {
  // Only the two bool singletons pass here; an int such as 1 falls through to the TypeError.
  if (PyBool_Check(object)) {
    *out = object == Py_True;
    return true;
  }
  if (is_numpy_bool(object)) {
    // PyObject_IsTrue returns -1 when it fails, 0 for false and 1 for true.
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) {
      prefix_type_error(param);
      return false;
    }
    *out = truth != 0;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'bool'", param,
               Py_TYPE(object)->tp_name);
  return false;
}

bool convert(PyObject* object, const char* param, double* out) {
  // PyFloat_AsDouble accepts a float or anything with __float__ or __index__. Since -1.0 is also a
  // valid result, failure is only -1.0 together with a set error.
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) {
    prefix_type_error(param);
    return false;
  }
  *out = value;
  return true;
}

bool convert(PyObject* object, const char* param, float* out) {
  double value = 0;
  if (!convert(object, param, &value)) return false;
  *out = static_cast<float>(value);
  return true;
}

bool convert_signed(PyObject* object, const char* param, long long min, long long max,
                    long long* out) {
  // PyNumber_Index accepts an int, a bool or anything with __index__, and raises TypeError for a
  // float.
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) {
    prefix_type_error(param);
    return false;
  }
  int overflow = 0;
  // Out of long long range, overflow is set to +1 or -1 and the result is -1 with no error set, so
  // the next line fails only on a real error.
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  // For int8 the range is -128 to 127: 128 fails here as too big, and -129 fails below as too
  // small.
  if (overflow > 0 || value > max) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': int too big to convert", param);
    return false;
  }
  if (overflow < 0 || value < min) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': int too small to convert", param);
    return false;
  }
  *out = value;
  return true;
}

bool convert_unsigned(PyObject* object, const char* param, unsigned long long max,
                      unsigned long long* out) {
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) {
    prefix_type_error(param);
    return false;
  }
  int overflow = 0;
  // Reading as signed first separates negative values. A value below long long range gives
  // overflow -1, and a negative value inside it gives small < 0; both get the unsigned message, as
  // -2**70 does.
  const long long small = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (small == -1 && PyErr_Occurred()) return false;
  if (overflow < 0 || (overflow == 0 && small < 0)) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': can't convert negative int to unsigned",
                 param);
    return false;
  }
  unsigned long long value = static_cast<unsigned long long>(small);
  // Values above LLONG_MAX, such as 2**64 - 1, need the unsigned read. A value past ULLONG_MAX,
  // such as 2**64, makes that read raise, and its error is replaced with this module's wording.
  if (overflow > 0) {
    value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      PyErr_Format(PyExc_OverflowError, "argument '%s': int too big to convert", param);
      return false;
    }
  }
  // max is the target's maximum: 256 against uint8's 255 fails here.
  if (value > max) {
    PyErr_Format(PyExc_OverflowError, "argument '%s': int too big to convert", param);
    return false;
  }
  *out = value;
  return true;
}

}  // namespace orl::py
