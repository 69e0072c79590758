// The Python class OrlunePlayback: an iterator over the frames of a data-log file, with
// optional pacing to the recorded timing and looping, that skips invalid frames with a warning
// on standard error. Also a context manager.
#pragma once

#include <string>

#include "py_binding/compat.h"

namespace orl::py {

// The OrlunePlayback type object, built on first use and kept for the process (a borrowed
// reference), or nullptr with the Python error set.
PyTypeObject* orlune_playback_type();

// A rate as repr() shows it: the shortest decimal that reads back as the same double, with at
// least one decimal ("2.0", "0.25"), in exponent form below 1e-4 and from 1e16 on ("1e-5",
// "1.5e16"), and "NaN", "inf", "-inf".
std::string rate_text(double rate);

}  // namespace orl::py
