// The argument matcher and converters, in an embedded interpreter.
#include "py_binding/args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "py_binding/embedded_test_support.h"
#include "py_binding/errors.h"
#include "py_binding/ref.h"

namespace orl::py {
namespace {

using testing::take_error;

// Evaluates one Python expression with the builtins available. Returns a new reference, or an
// empty Ref with the error left set.
Ref eval(const char* expression) {
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  return Ref::steal(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
}

constexpr const char* kParams[] = {"a", "b", "c"};
// f has three parameters, a, b and c; the first two are required.
constexpr Signature kSig{"f", kParams, 2};

TEST(MatchArguments, Vectorcall) {
  // `given` lists, per parameter, whether its slot should be non-null after a successful match; it
  // is empty for the error cases.
  struct Case {
    const char* positional;  // a Python tuple expression
    const char* keywords;    // a Python tuple of names for the trailing values
    const char* values;      // keyword values
    const char* error;       // "" for success
    std::vector<int> given;  // which parameters were found
  };
  const Case kCases[] = {
      {"(1, 2)", "()", "()", "", {1, 1, 0}},
      {"(1,)", "('b',)", "(2,)", "", {1, 1, 0}},
      {"()", "('c', 'a', 'b')", "(3, 1, 2)", "", {1, 1, 1}},
      {"(1, 2, 3, 4)",
       "()",
       "()",
       "TypeError: f() takes from 2 to 3 positional arguments but 4 were given",
       {}},
      {"(1,)", "('d',)", "(2,)", "TypeError: f() got an unexpected keyword argument 'd'", {}},
      {"(1, 2)", "('a',)", "(3,)", "TypeError: f() got multiple values for argument 'a'", {}},
      {"()",
       "('c',)",
       "(3,)",
       "TypeError: f() missing 2 required positional arguments: 'a' and 'b'",
       {}},
      {"(1,)", "()", "()", "TypeError: f() missing 1 required positional argument: 'b'", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.positional) + " " + c.keywords);
    // The vectorcall array is built as the positional values followed by the keyword values, in
    // the layout match_arguments expects.
    Ref positional = eval(c.positional);
    Ref names = eval(c.keywords);
    Ref values = eval(c.values);
    std::vector<PyObject*> args;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(positional.get()); ++i) {
      args.push_back(PyTuple_GET_ITEM(positional.get(), i));
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(values.get()); ++i) {
      args.push_back(PyTuple_GET_ITEM(values.get(), i));
    }
    PyObject* found[3];
    const bool ok = match_arguments(kSig, args.data(), PyTuple_GET_SIZE(positional.get()),
                                    PyTuple_GET_SIZE(names.get()) ? names.get() : nullptr, found);
    // The expected text is "Type: message", or empty when nothing was raised.
    EXPECT_EQ(take_error(), c.error);
    // The call must succeed exactly when no error text is expected.
    ASSERT_EQ(ok, c.error[0] == '\0');
    for (std::size_t i = 0; i < c.given.size(); ++i)
      EXPECT_EQ(found[i] != nullptr, c.given[i] != 0);
  }
}

// Exercises the tuple-and-dict overload and the message variants: three missing names with the
// serial comma, a dict in a different key order, zero parameters, and exactly one.
TEST(MatchArguments, TupleAndDict) {
  static constexpr const char* kThree[] = {"a", "b", "c"};
  constexpr Signature kMissingThree{"g", kThree, 3};
  Ref args = eval("()");
  PyObject* found[3];
  EXPECT_FALSE(match_arguments(kMissingThree, args.get(), nullptr, found));
  EXPECT_EQ(take_error(),
            "TypeError: g() missing 3 required positional arguments: 'a', 'b', and 'c'");
  Ref kwargs = eval("{'b': 2, 'a': 1, 'c': 3}");
  EXPECT_TRUE(match_arguments(kMissingThree, args.get(), kwargs.get(), found));
  // The dict's order differs from the parameter order, yet each value lands in its parameter's
  // slot.
  EXPECT_EQ(PyLong_AsLong(found[1]), 2);
  constexpr Signature kNone{"h", {}, 0};
  Ref one = eval("(1,)");
  EXPECT_FALSE(match_arguments(kNone, one.get(), nullptr, found));
  // When every parameter is required the wording is "takes N positional argument(s)", with "was"
  // for one argument given.
  EXPECT_EQ(take_error(), "TypeError: h() takes 0 positional arguments but 1 was given");
  static constexpr const char* kOne[] = {"x"};
  constexpr Signature kExactlyOne{"k", kOne, 1};
  Ref two = eval("(1, 2)");
  EXPECT_FALSE(match_arguments(kExactlyOne, two.get(), nullptr, found));
  EXPECT_EQ(take_error(), "TypeError: k() takes 1 positional argument but 2 were given");
}

// Returns "ok" on success or the raised error's text; "x" is the parameter name that appears in
// messages.
template <typename T>
std::string convert_text(const char* expression, T* out) {
  Ref value = eval(expression);
  // Reports the error if the expression itself failed to evaluate.
  EXPECT_TRUE(value) << take_error();
  if (convert(value.get(), "x", out)) return "ok";
  return take_error();
}

// Each integer width is tested at its limits and one step past them.
TEST(Convert, Integers) {
  std::int8_t i8 = 0;
  std::uint8_t u8 = 0;
  std::int16_t i16 = 0;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  EXPECT_EQ(convert_text("-128", &i8), "ok");
  EXPECT_EQ(i8, -128);
  EXPECT_EQ(convert_text("128", &i8), "OverflowError: argument 'x': int too big to convert");
  EXPECT_EQ(convert_text("-129", &i8), "OverflowError: argument 'x': int too small to convert");
  EXPECT_EQ(convert_text("255", &u8), "ok");
  EXPECT_EQ(u8, 255);
  EXPECT_EQ(convert_text("256", &u8), "OverflowError: argument 'x': int too big to convert");
  EXPECT_EQ(convert_text("-1", &u8),
            "OverflowError: argument 'x': can't convert negative int to unsigned");
  EXPECT_EQ(convert_text("-32768", &i16), "ok");
  EXPECT_EQ(convert_text("65535", &u16), "ok");
  EXPECT_EQ(convert_text("65536", &u16), "OverflowError: argument 'x': int too big to convert");
  EXPECT_EQ(convert_text("2**31 - 1", &i32), "ok");
  EXPECT_EQ(convert_text("2**31", &i32), "OverflowError: argument 'x': int too big to convert");
  EXPECT_EQ(convert_text("2**32 - 1", &u32), "ok");
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(convert_text("-2**63", &i64), "ok");
  EXPECT_EQ(convert_text("-2**63 - 1", &i64),
            "OverflowError: argument 'x': int too small to convert");
  // 2**64 - 1 exceeds long long, so this exercises the unsigned read path.
  EXPECT_EQ(convert_text("2**64 - 1", &u64), "ok");
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(convert_text("2**64", &u64), "OverflowError: argument 'x': int too big to convert");
  // This value is below long long range, so the overflow < 0 check refuses it.
  EXPECT_EQ(convert_text("-2**70", &u64),
            "OverflowError: argument 'x': can't convert negative int to unsigned");
  // bool is an int subclass with __index__, so True converts to 1 for an integer, even though the
  // bool converter refuses ints.
  EXPECT_EQ(convert_text("True", &u8), "ok");
  EXPECT_EQ(u8, 1);
  EXPECT_EQ(convert_text("1.0", &i32),
            "TypeError: argument 'x': 'float' object cannot be interpreted as an integer");
  EXPECT_EQ(convert_text("None", &u64),
            "TypeError: argument 'x': 'NoneType' object cannot be interpreted as an integer");
}

TEST(Convert, BoolFloatStr) {
  bool b = false;
  EXPECT_EQ(convert_text("True", &b), "ok");
  EXPECT_TRUE(b);
  EXPECT_EQ(convert_text("1", &b),
            "TypeError: argument 'x': 'int' object cannot be converted to 'bool'");
  EXPECT_EQ(convert_text("None", &b),
            "TypeError: argument 'x': 'NoneType' object cannot be converted to 'bool'");
  double d = 0;
  EXPECT_EQ(convert_text("5", &d), "ok");
  EXPECT_EQ(d, 5.0);
  // This message comes from PyFloat_AsDouble, with the parameter prefix added.
  EXPECT_EQ(convert_text("'5'", &d), "TypeError: argument 'x': must be real number, not str");
  float f = 0;
  EXPECT_EQ(convert_text("0.1", &f), "ok");
  EXPECT_EQ(f, 0.1f);
  std::string s;
  EXPECT_EQ(convert_text("'h\\u00e9'", &s), "ok");
  // U+00E9 is stored as its two UTF-8 bytes.
  EXPECT_EQ(s, "h\xc3\xa9");
  EXPECT_EQ(convert_text("b'x'", &s),
            "TypeError: argument 'x': 'bytes' object cannot be converted to 'str'");
  // A lone surrogate cannot be encoded as UTF-8; only the exception type is checked.
  EXPECT_EQ(convert_text("'\\ud800'", &s).substr(0, 20), "UnicodeEncodeError: ");
}

// Both an absent argument and None leave the default of 7 in place.
TEST(Convert, OptionalKeepsTheDefault) {
  std::uint32_t value = 7;
  EXPECT_TRUE(convert_optional(nullptr, "x", &value));
  EXPECT_TRUE(convert_optional(Py_None, "x", &value));
  EXPECT_EQ(value, 7u);
}

// Expects guard to return nullptr, raising MemoryError for std::bad_alloc and SystemError with the
// message for another exception. Expects raise_error to raise OSError showing the context of an
// Error.
TEST(Errors, GuardTurnsExceptionsIntoPythonErrors) {
  EXPECT_EQ(guard([]() -> PyObject* { throw std::bad_alloc(); }), nullptr);
  EXPECT_EQ(take_error(), "MemoryError: ");
  EXPECT_EQ(guard([]() -> PyObject* { throw std::runtime_error("boom"); }), nullptr);
  EXPECT_EQ(take_error(), "SystemError: boom");
  EXPECT_EQ(raise_error(Error("disk gone").with_context("Failed to open")), nullptr);
  EXPECT_EQ(take_error(), "OSError: Failed to open");
}

}  // namespace
}  // namespace orl::py
