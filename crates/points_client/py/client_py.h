// The Python class OrluneClient: a points client on its own runtime, receiving over IPv4
// multicast, that hands out the newest frame as an OrluneFrame.
#pragma once

#include "py_binding/compat.h"

namespace orl::py {

// The OrluneClient type object, built on first use and kept for the process (a borrowed
// reference), or nullptr with the Python error set.
PyTypeObject* orlune_client_type();

}  // namespace orl::py
