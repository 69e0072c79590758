// The Python classes OrluneRecorder (records OrluneFrame objects into data-log files through
// one native recorder) and RecordStatus (the result of each recording call).
#pragma once

#include "py_binding/compat.h"

namespace orl::py {

// The type objects, built on first use and kept for the process (borrowed references), or
// nullptr with the Python error set.
PyTypeObject* orlune_recorder_type();
// Built together with its three class attributes OK, SPLIT and STOP.
PyTypeObject* record_status_type();

}  // namespace orl::py
