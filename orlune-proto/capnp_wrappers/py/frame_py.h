// The Python class OrluneFrame: one frame, owned by the object and never changed after the
// object is made. Every frame that reaches Python is one of these.
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::py {

// The OrluneFrame type object, built on first use and kept for the process (a borrowed
// reference), or nullptr with the Python error set.
PyTypeObject* orlune_frame_type();

// Takes `frame` over and returns a new OrluneFrame holding it (a new reference), or nullptr
// with the allocation's Python error set, in which case the frame is destroyed. Every call
// makes a new object; objects share no storage with each other or with the library.
PyObject* frame_to_python(OrluneFrameWrapper frame);

// The frame held by `object`, read in place, or nullptr with TypeError "argument '<param>':
// ..." when `object` is not an OrluneFrame. The frame never changes and the interpreter lock
// is held for the caller's whole call, so the reference stays valid for that call.
const OrluneFrameWrapper* frame_from_python(PyObject* object, const char* param);

}  // namespace orl::py
