// The module functions create_test_frame and create_default_frame.
#pragma once

#include "py_binding/compat.h"

namespace orl::py {

extern PyMethodDef kCreateDefaultFrameDef;  // METH_NOARGS
extern PyMethodDef kCreateTestFrameDef;     // METH_FASTCALL | METH_KEYWORDS

}  // namespace orl::py
