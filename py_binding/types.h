// Python classes backed by one native value.
//
// Each class of the module is a heap type built once per process, on first use, from a
// PyType_Spec, and then kept for the life of the process (the module is single-phase and
// refuses other interpreters, so one type object serves every caller). Every class:
//   - has `object` as its only base and is not a base type (subclassing raises TypeError);
//   - has no instance __dict__ and no weak-reference slot;
//   - is named "builtins.<Name>", so its __module__ is "builtins";
//   - carries a docstring that begins with its text signature ("Name(sig)\n--\n\n...").
//
// A class holding a native value T is declared once (declare.h) and built from that
// declaration by class_type<C>(); what it is made of lives here:
//
//   struct Frame {...};                          // the native value
//   Instance<Frame>                              // PyObject header, T, borrow counter
//   PyObject* obj = new_instance(type, Frame{...});   // takes the value over
//   SharedBorrow<Frame> frame(obj);              // read access for the length of a call
//
// Entry points wrap their bodies with the adapters at the end of this file (method_noargs,
// getter, unary_slot, compare_slot) or those in declare.h, which run them through guard() so no
// C++ exception reaches the interpreter.
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "py_binding/errors.h"

namespace orl::py {

// The borrow counter of an object: >0 shared borrows, -1 one exclusive borrow. The interpreter
// lock serialises Python calls, so a failed borrow only happens when a call re-enters the same
// object (a callback into Python while an exclusive borrow is held). Atomic so that it stays
// correct whatever thread a call comes from.
class BorrowFlag {
 public:
  bool try_shared() {
    std::int64_t current = state_.load(std::memory_order_relaxed);
    while (current >= 0) {
      if (state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire)) {
        return true;
      }
    }
    return false;
  }
  void release_shared() { state_.fetch_sub(1, std::memory_order_release); }
  bool try_exclusive() {
    std::int64_t expected = 0;
    return state_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  void release_exclusive() { state_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::int64_t> state_{0};
};

// Layout of an object holding a native T.
template <typename T>
struct Instance {
  PyObject_HEAD T value;
  BorrowFlag borrow;
};

template <typename T>
T& value_of(PyObject* self) {
  return reinterpret_cast<Instance<T>*>(self)->value;
}

// A shared borrow for the length of a call; RuntimeError "Already mutably borrowed" if an
// exclusive borrow is held.
template <typename T>
class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* self) : self_(reinterpret_cast<Instance<T>*>(self)) {
    if (!self_->borrow.try_shared()) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      self_ = nullptr;
    }
  }
  ~SharedBorrow() {
    if (self_ != nullptr) self_->borrow.release_shared();
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  explicit operator bool() const { return self_ != nullptr; }
  const T& operator*() const { return self_->value; }
  const T* operator->() const { return &self_->value; }

 private:
  Instance<T>* self_;
};

// An exclusive borrow for the length of a call; RuntimeError "Already borrowed" if any borrow
// is held.
template <typename T>
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* self) : self_(reinterpret_cast<Instance<T>*>(self)) {
    if (!self_->borrow.try_exclusive()) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      self_ = nullptr;
    }
  }
  ~ExclusiveBorrow() {
    if (self_ != nullptr) self_->borrow.release_exclusive();
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  explicit operator bool() const { return self_ != nullptr; }
  T& operator*() const { return self_->value; }
  T* operator->() const { return &self_->value; }

 private:
  Instance<T>* self_;
};

// Allocates an instance of `type` (which must hold a T) and moves `value` into it. Returns a
// new reference, or nullptr with the allocation's Python error set; on failure `value` is
// simply dropped by the caller's copy going out of scope.
template <typename T>
PyObject* new_instance(PyTypeObject* type, T&& value) {
  using V = std::remove_cvref_t<T>;
  if (type == nullptr) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  auto* self = reinterpret_cast<Instance<V>*>(object);
  new (&self->borrow) BorrowFlag();
  try {
    new (&self->value) V(std::forward<T>(value));
  } catch (...) {
    // The value never came to be; free the bare object without running the destructor.
    set_error_from_current_exception();
    PyTypeObject* tp = Py_TYPE(object);
    tp->tp_free(object);
    Py_DECREF(tp);
    return nullptr;
  }
  return object;
}

// tp_dealloc of a class holding a T: destroys the value, frees the object and drops the
// instance's reference to its (heap) type.
template <typename T>
void dealloc_instance(PyObject* object) {
  auto* self = reinterpret_cast<Instance<T>*>(object);
  self->value.~T();
  self->borrow.~BorrowFlag();
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);
}

// What a class needs to be built.
struct ClassSpec {
  const char* name;          // the class name; the type is named "builtins.<name>"
  const char* internal_doc;  // "Name(sig)\n--\n\ndocstring"
  int basicsize;
  PyType_Slot* slots;  // without Py_tp_doc; ends with {0, nullptr}
};

// Builds the type object once, on first use, and keeps it for the process. Call with the
// interpreter lock held. A cell is a function-local static: the type object points into it.
class TypeCell {
 public:
  // The type (a borrowed reference, valid for the process), or nullptr with a Python error
  // set when it cannot be built; a later call tries again.
  PyTypeObject* get(const ClassSpec& spec);

 private:
  PyTypeObject* type_ = nullptr;
  std::string qualified_name_;  // "builtins.<name>", the type's tp_name
};

// ---- Adapters: C entry points around typed bodies, each run through guard() ----

template <auto Body>
PyObject* method_noargs(PyObject* self, PyObject* /*unused*/) noexcept {
  return guard([&] { return Body(self); });
}

template <auto Body>
PyObject* getter(PyObject* self, void* /*closure*/) noexcept {
  return guard([&] { return Body(self); });
}

template <auto Body>
PyObject* unary_slot(PyObject* self) noexcept {
  return guard([&] { return Body(self); });
}

template <auto Body>
PyObject* compare_slot(PyObject* self, PyObject* other, int op) noexcept {
  return guard([&] { return Body(self, other, op); });
}

}  // namespace orl::py
