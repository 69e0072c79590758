// Classes and module functions made from one declaration, in an embedded interpreter: what the
// interpreter and the stub records show of each kind of member.
#include "py_binding/declare.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "py_binding/embedded_test_support.h"
#include "py_binding/ref.h"

namespace orl::py {
namespace {

using testing::take_error;

// Builds two small classes and two module functions from declaration tables, then checks what each
// kind of member becomes, in an embedded interpreter and in the stub records. Counter covers a
// constructor, a method with a keyword default, a static method, a repr slot, a method without
// arguments and a property. Mark has only a comparison slot, class attributes and no hash, and
// scale and nothing are module functions with and without parameters. Static assertions check the
// compile-time texts. Most tests run Python expressions through run() and compare their str(), or
// the error text, with the expected strings.
struct Counter {
  long long value = 0;
};

// counter_new converts only a[0]. step is matched but never read, yet it still appears as
// step=None in the class's text signature checked below.
constexpr Param kCounterParams[] = {{"start", "int"}, {"step", "Optional[int]", none_default}};

// a[0] is always present here: start is required, so match_arguments fails the call before this
// body when it is missing. A str start fails in convert, with a message naming 'start'.
PyObject* counter_new(PyTypeObject* type, Args a) {
  long long start = 0;
  if (!convert(a[0], &start)) return nullptr;
  return new_instance(type, Counter{start});
}

constexpr char kAddDoc[] = "Add to the count";
constexpr Param kAddParams[] = {{"amount", "int"}, {"times", "Optional[int]", none_default}};
// times keeps 1 when it is absent or None. For example, C(1).add(2, times=3) gives 1 + 2*3 = 7,
// the value the test expects.
PyObject* add(PyObject* self, Args a) {
  long long amount = 0;
  long long times = 1;
  if (!convert(a[0], &amount) || !convert_optional(a[1], &times)) return nullptr;
  ExclusiveBorrow<Counter> counter(self);
  if (!counter) return nullptr;
  counter->value += amount * times;
  Py_RETURN_NONE;
}

// reset has no Args, so method() gives it METH_NOARGS. The interpreter itself then rejects
// reset(1) with "takes no arguments (1 given)".
PyObject* reset(PyObject* self) {
  ExclusiveBorrow<Counter> counter(self);
  if (!counter) return nullptr;
  counter->value = 0;
  Py_RETURN_NONE;
}

// As a static method it is called with self nullptr, and its text signature is "()" without $self.
PyObject* unit(PyObject* /*no self*/) { return PyUnicode_FromString("items"); }

PyObject* get_value(PyObject* self) { return PyLong_FromLongLong(value_of<Counter>(self).value); }

PyObject* counter_repr(PyObject* self) {
  return PyUnicode_FromFormat("Counter(%lld)", value_of<Counter>(self).value);
}

// Position 1 must stay add, because AddTexts below selects it by index. The constructor and the
// repr slot become type slots, not dict entries, so vars(C) lists only add, unit, reset and value.
constexpr MemberDecl kCounterMembers[] = {
    constructor(counter_new, kCounterParams, "Make a counter"),
    method("add", add, kAddParams, nullptr, kAddDoc),
    static_method("unit", unit, "str", "The unit of the count"),
    slot("__repr__", Py_tp_repr, counter_repr, "str", "String representation"),
    method("reset", reset, nullptr, "Start again"),
    property("value", get_value, "int", "The count"),
};
// class_decl sizes the instance as Instance<Counter> and deallocates through
// dealloc_instance<Counter>. hashable keeps its default of true.
constexpr ClassDecl kCounterClass =
    class_decl<Counter>("Counter", "Counts things", kCounterMembers);

// A class without a constructor or a hash, with a comparison and class attributes.
using Mark = int;
// Any operator other than ==, or another type on either side, returns NotImplemented so the
// interpreter falls back to its own handling. Otherwise the two held ints are compared.
PyObject* mark_compare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ || Py_TYPE(self) != Py_TYPE(other)) Py_RETURN_NOTIMPLEMENTED;
  return PyBool_FromLong(value_of<Mark>(self) == value_of<Mark>(other));
}
// This parameter list feeds only the stub record. type_slot installs the comparison directly, so
// the interpreter never runs it through the argument matcher.
constexpr Param kOtherParam[] = {{"other", "Mark"}};
constexpr MemberDecl kMarkMembers[] = {
    slot("__eq__", Py_tp_richcompare, mark_compare, kOtherParam, "bool", ""),
};
// These names reach only the stub record. class_type does not put them on the type object.
constexpr stub::Property kMarkAttributes[] = {{"ONE", "Mark", "The first"}};
// hashable false adds Py_tp_hash as PyObject_HashNotImplemented, so M.__hash__ reads None. Having
// no constructor adds refuse_construction as tp_new.
constexpr ClassDecl kMarkClass =
    class_decl<Mark>("Mark", "A mark", kMarkMembers, kMarkAttributes, /*hashable=*/false);

constexpr Param kScaleParams[] = {{"value", "float"}, {"factor", "Optional[float]", none_default}};
// factor stays 2 when it is absent or None: f(2) gives 4.0 and f(2, 3) gives 6.0.
PyObject* scale(PyObject* /*module*/, Args a) {
  double value = 0;
  double factor = 2;
  if (!convert(a[0], &value) || !convert_optional(a[1], &factor)) return nullptr;
  return PyFloat_FromDouble(value * factor);
}
constexpr MemberDecl kScale = function("scale", scale, kScaleParams, "float", "Scale a value");

PyObject* nothing(PyObject* /*module*/) { Py_RETURN_NONE; }
constexpr MemberDecl kNothing = function("nothing", nothing, "None", "Do nothing");

// The texts are made at compile time.
using AddTexts = declare_internal::MemberTexts<declare_internal::ClassMember<kCounterClass, 1>>;
// $self appears because the kind is Method. The required count is 1 because times has default
// text.
static_assert(std::string_view(AddTexts::kDoc.data()) ==
              "add($self, amount, times=None)\n--\n\nAdd to the count");
static_assert(std::string_view(AddTexts::kSignature.name) == "Counter.add");
static_assert(AddTexts::kSignature.params.size() == 2 && AddTexts::kSignature.required == 1);

// Runs `code` with `name` bound to `object`; the value of its last line, as str().
std::string run(const char* name, PyObject* object, const char* code) {
  // __builtins__ must be present so the evaluated expressions can reach vars, repr, type and
  // lambda's globals.
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), name, object);
  // Py_eval_input accepts one expression only. On failure the pending exception comes back as
  // text, so error cases compare as "TypeError: ...".
  Ref value = Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get()));
  if (!value) return take_error();
  Ref text = Ref::steal(PyObject_Str(value.get()));
  // The UTF-8 pointer belongs to text, so it is copied into the returned string before text is
  // released.
  return text ? PyUnicode_AsUTF8(text.get()) : take_error();
}

// class_type returns a borrowed reference held for the process, so callers never release it.
PyObject* counter_class() { return reinterpret_cast<PyObject*>(class_type<kCounterClass>()); }

TEST(ClassDecl, WhatTheInterpreterShows) {
  ASSERT_NE(class_type<kCounterClass>(), nullptr) << take_error();
  // The second call finds the type already built in its TypeCell and returns the same pointer.
  EXPECT_EQ(class_type<kCounterClass>(), class_type<kCounterClass>());
  struct Case {
    const char* expression;
    const char* expected;
  };
  // __module__ is 'builtins' because the class name has no dotted module prefix.
  const Case kCases[] = {
      {"C.__name__, C.__module__", "('Counter', 'builtins')"},
      {"C.__doc__", "Counts things"},
      {"C.__text_signature__", "(start, step=None)"},
      {"C.add.__doc__", "Add to the count"},
      {"C.add.__text_signature__", "($self, amount, times=None)"},
      {"C.reset.__text_signature__, C.reset.__doc__", "('($self)', 'Start again')"},
      {"C.unit.__text_signature__, C.unit()", "('()', 'items')"},
      {"C.value.__doc__", "The count"},
      {"[k for k in vars(C) if not k.startswith('__')]", "['add', 'unit', 'reset', 'value']"},
      {"repr(C(5))", "Counter(5)"},
      {"(lambda c: (c.add(2, times=3), c.value))(C(1))", "(None, 7)"},
      {"(lambda c: (c.reset(), c.value))(C(1))", "(None, 0)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(run("C", counter_class(), c.expression), c.expected);
  }
}

TEST(ClassDecl, ArgumentMessagesNameTheMemberAndParameter) {
  ASSERT_NE(class_type<kCounterClass>(), nullptr) << take_error();
  struct Case {
    const char* expression;
    const char* error;
  };
  // The constructor's messages say Counter.__new__ because its declared name is __new__ and its
  // owner is Counter. The 2**70 case overflows long long during conversion of times, after
  // matching succeeds.
  const Case kCases[] = {
      {"C()", "TypeError: Counter.__new__() missing 1 required positional argument: 'start'"},
      {"C(1, 2, 3)",
       "TypeError: Counter.__new__() takes from 1 to 2 positional arguments but 3 were given"},
      {"C('x')", "TypeError: argument 'start': 'str' object cannot be interpreted as an integer"},
      {"C(1).add()", "TypeError: Counter.add() missing 1 required positional argument: 'amount'"},
      {"C(1).add(1, cow=2)", "TypeError: Counter.add() got an unexpected keyword argument 'cow'"},
      {"C(1).add(1, 2, 3)",
       "TypeError: Counter.add() takes from 1 to 2 positional arguments but 3 were given"},
      {"C(1).add(1, 2, times=2)",
       "TypeError: Counter.add() got multiple values for argument 'times'"},
      {"C(1).add(1, times=2**70)", "OverflowError: argument 'times': int too big to convert"},
      {"C(1).reset(1)", "TypeError: Counter.reset() takes no arguments (1 given)"},
      {"type('Sub', (C,), {})",
       "TypeError: type 'builtins.Counter' is not an acceptable base type"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(run("C", counter_class(), c.expression), c.error);
  }
}

TEST(ClassDecl, WithoutConstructorOrHash) {
  PyObject* mark = reinterpret_cast<PyObject*>(class_type<kMarkClass>());
  ASSERT_NE(mark, nullptr) << take_error();
  EXPECT_EQ(run("M", mark, "M()"), "TypeError: No constructor defined for Mark");
  // Without a constructor, write_class_doc writes no signature, so __text_signature__ is None.
  EXPECT_EQ(run("M", mark, "M.__doc__, M.__text_signature__"), "('A mark', None)");
  EXPECT_EQ(run("M", mark, "M.__hash__"), "None");
}

// The records are constants built at compile time, so this test needs no interpreter calls.
TEST(ClassDecl, StubRecords) {
  using Stubs = ClassStubs<kCounterClass>;
  EXPECT_EQ(Stubs::kClass.kind, stub::RecordKind::Class);
  EXPECT_STREQ(Stubs::kClass.name, "Counter");
  EXPECT_STREQ(Stubs::kClass.doc, "Counts things");
  const stub::Record& members = Stubs::kMembers;
  EXPECT_EQ(members.kind, stub::RecordKind::Methods);
  ASSERT_EQ(members.getters.size(), 1u);
  EXPECT_STREQ(members.getters[0].name, "value");
  EXPECT_STREQ(members.getters[0].type, "int");
  EXPECT_STREQ(members.getters[0].doc, "The count");
  struct Expected {
    const char* name;
    stub::MethodKind kind;
    std::size_t args;
    const char* returns;
    const char* doc;
  };
  // Every member but properties becomes a stub method, so the __repr__ slot is listed as an
  // instance method. The constructor's return type is the class name. Order follows the
  // declaration table.
  const Expected kMethods[] = {
      {"__new__", stub::MethodKind::Constructor, 2, "Counter", "Make a counter"},
      {"add", stub::MethodKind::Instance, 2, nullptr, "Add to the count"},
      {"unit", stub::MethodKind::Static, 0, "str", "The unit of the count"},
      {"__repr__", stub::MethodKind::Instance, 0, "str", "String representation"},
      {"reset", stub::MethodKind::Instance, 0, nullptr, "Start again"},
  };
  ASSERT_EQ(members.methods.size(), std::size(kMethods));
  for (std::size_t i = 0; i < std::size(kMethods); ++i) {
    const stub::Method& m = members.methods[i];
    SCOPED_TRACE(kMethods[i].name);
    EXPECT_STREQ(m.name, kMethods[i].name);
    EXPECT_EQ(m.kind, kMethods[i].kind);
    EXPECT_EQ(m.args.size(), kMethods[i].args);
    EXPECT_STREQ(m.return_type, kMethods[i].returns);
    EXPECT_STREQ(m.doc, kMethods[i].doc);
  }
  // The records hold spans over the declared arrays themselves, so the data pointers compare
  // equal.
  EXPECT_EQ(members.methods[1].args.data(), kAddParams);
  const stub::Record& marks = ClassStubs<kMarkClass>::kMembers;
  ASSERT_EQ(marks.class_attributes.size(), 1u);
  EXPECT_STREQ(marks.class_attributes[0].name, "ONE");
  ASSERT_EQ(marks.methods.size(), 1u);
  EXPECT_STREQ(marks.methods[0].name, "__eq__");
  EXPECT_EQ(marks.methods[0].args.data(), kOtherParam);
  const stub::Record& function = FunctionStubs<kScale>::kRecord;
  EXPECT_EQ(function.kind, stub::RecordKind::Function);
  EXPECT_STREQ(function.name, "scale");
  EXPECT_EQ(function.args.data(), kScaleParams);
  EXPECT_STREQ(function.return_type, "float");
  EXPECT_STREQ(function.doc, "Scale a value");
}

TEST(FunctionDecl, WhatTheInterpreterShows) {
  // Static, because each function object keeps a pointer to its PyMethodDef, which must outlive
  // them.
  static PyMethodDef scale_def = function_def<kScale>();
  static PyMethodDef nothing_def = function_def<kNothing>();
  Ref scale_fn = Ref::steal(PyCFunction_NewEx(&scale_def, nullptr, nullptr));
  Ref nothing_fn = Ref::steal(PyCFunction_NewEx(&nothing_def, nullptr, nullptr));
  ASSERT_TRUE(scale_fn && nothing_fn) << take_error();
  struct Case {
    PyObject* function;
    const char* expression;
    const char* expected;
  };
  const Case kCases[] = {
      {scale_fn.get(), "f.__text_signature__, f.__doc__",
       "('(value, factor=None)', 'Scale a value')"},
      {scale_fn.get(), "f(2), f(2, 3), f(value=2, factor=None)", "(4.0, 6.0, 4.0)"},
      {scale_fn.get(), "f()", "TypeError: scale() missing 1 required positional argument: 'value'"},
      {scale_fn.get(), "f(1, value=2)",
       "TypeError: scale() got multiple values for argument 'value'"},
      {scale_fn.get(), "f('x')", "TypeError: argument 'value': must be real number, not str"},
      {nothing_fn.get(), "f.__text_signature__, f.__doc__", "('()', 'Do nothing')"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(run("f", c.function, c.expression), c.expected);
  }
}

}  // namespace
}  // namespace orl::py
