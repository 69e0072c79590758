// The module function init_orlune_logging.
#pragma once

#include "py_binding/compat.h"

namespace orl::py {

extern PyMethodDef kInitOrluneLoggingDef;  // METH_NOARGS

}  // namespace orl::py
