// The module function init_orlune_logging.
#pragma once

#include "orlune_api/binding/compat.h"

namespace orl::py {

extern PyMethodDef kInitOrluneLoggingDef;  // METH_NOARGS

}  // namespace orl::py
