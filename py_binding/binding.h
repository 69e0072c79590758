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
//   stub_registry.h  load-time type-stub records read by tools/stubgen.py
//
// Rules every entry point follows:
//   - it runs with the interpreter lock held and never releases it;
//   - its body runs through guard() (the adapters in types.h do this), so nothing throws into
//     the interpreter;
//   - a failed library operation is raised through raise_error(), which is the one place that
//     maps library errors to Python exceptions;
//   - optional parameters are positional-or-keyword and None means the default.
//
// A module function with keyword arguments:
//
//   constexpr const char* kParams[] = {"path", "limit"};
//   constexpr Signature kSig{"open_log", kParams, 1};
//   PyObject* open_log(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
//     PyObject* a[2];
//     if (!match_arguments(kSig, args, n, kw, a)) return nullptr;
//     std::string path;
//     std::uint32_t limit = 0;
//     if (!convert(a[0], "path", &path) || !convert_optional(a[1], "limit", &limit)) {
//       return nullptr;
//     }
//     auto result = native_open(path, limit);
//     if (!result.ok()) return raise_error(result.error());
//     return Py_NewRef(Py_None);
//   }
//   PyMethodDef kOpenLogDef = {"open_log", (PyCFunction)(void (*)())method_fastcall<open_log>,
//                              METH_FASTCALL | METH_KEYWORDS, "open_log(path,
//                              limit=None)\n--\n\n..."};
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include "py_binding/args.h"
#include "py_binding/errors.h"
#include "py_binding/ref.h"
#include "py_binding/stub_registry.h"
#include "py_binding/types.h"

// Casts an adapter to the PyCFunction type a PyMethodDef stores.
#define ORL_PY_CFUNC(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))
