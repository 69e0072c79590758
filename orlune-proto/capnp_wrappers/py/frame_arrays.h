// NumPy arrays of a frame's points: one row per point, float32, shape (rows, k).
#pragma once

// Python.h (through compat.h) comes before every standard header.
#include "py_binding/compat.h"

#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::py {

// Which columns an array carries; see column_names() for their order.
enum class ArrayKind { Xyz, Xyzv, Spherical, SphericalV, Points, PointsExtended, SpecialTest };

// The column count of each kind.
int column_count(ArrayKind kind);

// A new Python list of the column names of `kind`.
PyObject* column_names(ArrayKind kind);

// A new float32 array of `frame`'s points (only those with drop reason 1 when `valid_only`),
// built in one pass into one buffer that NumPy takes over. Angles in degrees when `degrees`
// (spherical kinds only). nullptr with the Python error set on failure (NumPy not reachable,
// out of memory).
PyObject* frame_array(const OrluneFrameWrapper& frame, ArrayKind kind, bool valid_only,
                      bool degrees);

// The three computed columns of one point, in 32-bit float arithmetic.
struct Spherical {
  float range;
  float azimuth;
  float elevation;
};
Spherical spherical_of(const PointDataWrapper& point, bool degrees);

}  // namespace orl::py
