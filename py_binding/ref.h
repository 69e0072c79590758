// Owned Python references.
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include <utility>

namespace orl::py {

// Holds one strong reference (or none) and drops it on destruction.
//
//   Ref list = Ref::steal(PyList_New(0));        // a new reference from the C API
//   if (!list) return nullptr;                     // the API failed, its error is set
//   Ref item = Ref::borrow(PyTuple_GET_ITEM(t, 0)); // a borrowed one we keep: incremented
//   return list.release();                          // hand the reference to the caller
class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (null allowed: the call that produced it failed).
  static Ref steal(PyObject* object) { return Ref(object); }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference away: the caller owns it now.
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit Ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace orl::py
