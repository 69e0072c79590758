// Tests of binding code in an embedded interpreter: one interpreter for the whole test
// program, and the text of the pending Python exception.
#pragma once

#include "py_binding/compat.h"

#include <string>

#include <gtest/gtest.h>

#include "py_binding/ref.h"

namespace orl::py::testing {

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override { Py_InitializeEx(0); }
  void TearDown() override { Py_FinalizeEx(); }
};
inline const ::testing::Environment* const kInterpreter =
    ::testing::AddGlobalTestEnvironment(new Interpreter);

// "<ExceptionType>: <message>" of the pending exception (cleared), or "" when none is set.
inline std::string take_error() {
  if (!PyErr_Occurred()) return "";
  Ref exception = Ref::steal(compat::fetch_exception());
  Ref text = Ref::steal(PyObject_Str(exception.get()));
  return std::string(Py_TYPE(exception.get())->tp_name) + ": " +
         (text ? PyUnicode_AsUTF8(text.get()) : "(unprintable)");
}

}  // namespace orl::py::testing
