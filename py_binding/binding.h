// The binding layer between the library and the CPython C API, shared by every Python class
// and module function of orlune_api (frame, client, recorder, playback, logging). It sits
// beneath the py/ folders that use it and above base/, the only part of the library it knows.
//
//   compat.h         Python-version differences (3.9 to 3.14); include it instead of Python.h
//   ref.h            Ref: owned references (Ref::steal, Ref::borrow, release())
//   errors.h         raise_error(Error) -> OSError with the error's text; guard() runs a body
//                    and turns any escaping C++ exception into a Python exception
//                    (std::bad_alloc -> MemoryError)
//   args.h           Signature + match_arguments(): positional-or-keyword matching with the
//                    interpreter's wording for missing, surplus, repeated and unknown
//                    arguments; convert()/convert_optional(): str, bool (Python or NumPy
//                    boolean), integers of each width, floats, with errors naming the parameter
//   types.h          Instance<T>, new_instance(), dealloc_instance(), borrows, TypeCell (a
//                    class's type object built once on first use), entry-point adapters
//   declare.h        one table per class (class_decl) or module function (function): method
//                    and property tables, slots, text signatures, argument signatures and
//                    stub records all come from it
//   stub_registry.h  load-time type-stub records read by tools/stubgen.py
//
// Rules every entry point follows:
//   - it runs with the interpreter lock held and never releases it;
//   - its body runs through guard() (the adapters in types.h and declare.h do this), so
//     nothing throws into the interpreter;
//   - a failed library operation is raised through raise_error(), which is the one place that
//     maps library errors to Python exceptions;
//   - optional parameters are positional-or-keyword and None means the default.
//
// A module function with keyword arguments:
//
//   constexpr char kOpenLogDoc[] = "Open a data log";
//   constexpr Param kOpenLogParams[] = {{"path", "str"},
//                                       {"limit", "Optional[int]", none_default}};
//   PyObject* open_log(PyObject* /*module*/, Args a) {
//     std::string path;
//     std::uint32_t limit = 0;
//     if (!convert_c_string(a[0], &path) || !convert_optional(a[1], &limit)) return nullptr;
//     auto result = native_open(path, limit);
//     if (!result.ok()) return raise_error(result.error());
//     Py_RETURN_NONE;
//   }
//   constexpr MemberDecl kOpenLog =
//       function("open_log", open_log, kOpenLogParams, "None", kOpenLogDoc);
//   [[maybe_unused]] const FunctionStubRegistration<kOpenLog> kOpenLogStubs;
//   PyMethodDef kOpenLogDef = function_def<kOpenLog>();   // open_log(path, limit=None)
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include "py_binding/args.h"
#include "py_binding/declare.h"
#include "py_binding/errors.h"
#include "py_binding/ref.h"
#include "py_binding/stub_registry.h"
#include "py_binding/types.h"
