/*
 * Turns a frame's points into NumPy float32 matrices for Python, with one row per point and
 * columns chosen by ArrayKind. frame_array picks the kind and the valid-only filter at run time,
 * then dispatches to a template instantiation, so the per-point loop has no run-time branches.
 * build fills a malloc'd buffer through write_row and passes it, with the row count, to
 * NumpyApi::float32_matrix. column_names and column_count describe the same columns, in the same
 * order as write_row writes them. spherical_of also serves callers outside this file.
 */
#include "orlune-proto/capnp_wrappers/py/frame_arrays.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "orlune-proto/capnp_wrappers/py/numpy_api.h"
#include "py_binding/ref.h"

namespace orl::py {
namespace {

// The float32 constants of the spherical columns, by bit pattern so that no decimal rounding
// stands between the code and the values.
constexpr float kTiny = std::bit_cast<float>(0x2EDBE6FFu);              // nearest to 1e-10
constexpr float kHalfPi = std::bit_cast<float>(0x3FC90FDBu);            // pi / 2
constexpr float kDegreesPerRadian = std::bit_cast<float>(0x42652EE1u);  // 57.29578 = 180 / pi

// Each list must stay in the order write_row emits values for its kind, and its length must match
// the count in columns_of and k in build.
constexpr const char* kXyz[] = {"x", "y", "z"};
constexpr const char* kXyzv[] = {"x", "y", "z", "radial_vel"};
constexpr const char* kSpherical[] = {"range", "azimuth", "elevation"};
constexpr const char* kSphericalV[] = {"range", "azimuth", "elevation", "radial_vel"};
constexpr const char* kPoints[] = {
    "x", "y", "z", "radial_vel", "snr_linear", "nanosecs_since_frame", "drop_reason"};
constexpr const char* kPointsExtended[] = {"x",
                                           "y",
                                           "z",
                                           "radial_vel",
                                           "snr_linear",
                                           "nanosecs_since_frame",
                                           "drop_reason",
                                           "calibrated_reflectance",
                                           "noise_mean_estimate",
                                           "min_ramp_snr",
                                           "point_index"};
// SpecialTest rows unpack point_index: bits 12 and up are the azimuth index, the low 12 bits the
// elevation index. For example, 12295 gives 3 and 7.
constexpr const char* kSpecialTest[] = {"azimuth_idx", "elevation_idx", "range", "radial_vel",
                                        "snr_linear"};

struct Columns {
  const char* const* names;
  int count;
};

// Maps each kind to its name list and column count, which column_count and column_names both read.
Columns columns_of(ArrayKind kind) {
  switch (kind) {
    case ArrayKind::Xyz:
      return {kXyz, 3};
    case ArrayKind::Xyzv:
      return {kXyzv, 4};
    case ArrayKind::Spherical:
      return {kSpherical, 3};
    case ArrayKind::SphericalV:
      return {kSphericalV, 4};
    case ArrayKind::Points:
      return {kPoints, 7};
    case ArrayKind::PointsExtended:
      return {kPointsExtended, 11};
    case ArrayKind::SpecialTest:
      return {kSpecialTest, 5};
  }
  // Reached only for a value outside the enum, which then gets the Xyz columns.
  return {kXyz, 3};
}

// Adds x² + y² before z², so the sum is built in a fixed order.
float range_of(const PointDataWrapper& p) { return std::sqrt((p.x * p.x + p.y * p.y) + p.z * p.z); }

// Writes one point's row for `Kind` at `out`; returns the position after it.
template <ArrayKind Kind>
float* write_row(float* out, const PointDataWrapper& p, bool degrees) {
  if constexpr (Kind == ArrayKind::Xyz) {
    *out++ = p.x;
    *out++ = p.y;
    *out++ = p.z;
  } else if constexpr (Kind == ArrayKind::Xyzv) {
    *out++ = p.x;
    *out++ = p.y;
    *out++ = p.z;
    *out++ = p.radial_vel;
  } else if constexpr (Kind == ArrayKind::Spherical || Kind == ArrayKind::SphericalV) {
    // The degrees flag matters only for the spherical kinds; the others ignore it.
    const Spherical s = spherical_of(p, degrees);
    *out++ = s.range;
    *out++ = s.azimuth;
    *out++ = s.elevation;
    if constexpr (Kind == ArrayKind::SphericalV) *out++ = p.radial_vel;
  } else if constexpr (Kind == ArrayKind::Points || Kind == ArrayKind::PointsExtended) {
    *out++ = p.x;
    *out++ = p.y;
    *out++ = p.z;
    *out++ = p.radial_vel;
    *out++ = p.snr_linear;
    *out++ = static_cast<float>(p.nanosecs_since_frame);
    *out++ = static_cast<float>(p.drop_reason);
    if constexpr (Kind == ArrayKind::PointsExtended) {
      *out++ = p.calibrated_reflectance;
      *out++ = p.noise_mean_estimate;
      *out++ = p.min_ramp_snr;
      *out++ = static_cast<float>(p.point_index);
    }
  } else {
    *out++ = static_cast<float>((p.point_index >> 12) & 0xFFFFu);
    *out++ = static_cast<float>(p.point_index & 0xFFFu);
    *out++ = range_of(p);
    *out++ = p.radial_vel;
    *out++ = p.snr_linear;
  }
  // Returning the advanced pointer lets build count rows from how far the pointer moved.
  return out;
}

// The filter is a template parameter: a run-time test inside the loop costs a third more.
template <ArrayKind Kind, bool ValidOnly>
PyObject* build(const NumpyApi& api, const OrluneFrameWrapper& frame, bool degrees) {
  // Must match the counts in columns_of. A mismatch would change the row split in build and the
  // matrix shape.
  constexpr std::size_t k = Kind == ArrayKind::Xyz || Kind == ArrayKind::Spherical     ? 3
                            : Kind == ArrayKind::Xyzv || Kind == ArrayKind::SphericalV ? 4
                            : Kind == ArrayKind::Points                                ? 7
                            : Kind == ArrayKind::PointsExtended                        ? 11
                                                                                       : 5;
  const std::size_t n = frame.points.size();
  // Refuses sizes where n * k * sizeof(float) would overflow size_t, reporting MemoryError
  // instead.
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(float) / k) return PyErr_NoMemory();
  // Room for every point, also in the filtered form, so that filling never reallocates. At
  // least one element, so that an empty array still gets a buffer of its own.
  auto* data = static_cast<float*>(std::malloc(std::max<std::size_t>(n * k, 1) * sizeof(float)));
  if (data == nullptr) return PyErr_NoMemory();
  float* out = data;
  for (const PointDataWrapper& p : frame.points) {
    // Filtered-out points write nothing, so the buffer stays packed.
    if (ValidOnly && !p.is_valid()) continue;
    out = write_row<Kind>(out, p, degrees);
  }
  // For example, 10 points with 4 valid and k = 3 leave 12 floats written, which is 4 rows.
  const std::size_t rows = static_cast<std::size_t>(out - data) / k;
  return api.float32_matrix(data, rows, k);
}

template <ArrayKind Kind>
PyObject* build_for(const NumpyApi& api, const OrluneFrameWrapper& frame, bool valid_only,
                    bool degrees) {
  // Chooses one of two instantiations, so the filter test is fixed at compile time.
  return valid_only ? build<Kind, true>(api, frame, degrees)
                    : build<Kind, false>(api, frame, degrees);
}

}  // namespace

// Gives range, azimuth and elevation in radians, or in degrees when requested. Azimuth is atan2(y,
// x), measured from the x axis.
Spherical spherical_of(const PointDataWrapper& p, bool degrees) {
  const float range = range_of(p);
  float azimuth = std::atan2(p.y, p.x);
  const float h = std::sqrt(p.x * p.x + p.y * p.y);
  float elevation;
  // With a horizontal distance below about 1e-10, elevation is set directly instead of computed.
  if (h < kTiny) {
    // Straight above or below the sensor (or at it): atan2 would be ill-conditioned.
    if (std::fabs(p.z) < kTiny) {
      // A point at the origin gets elevation 0.
      elevation = 0.0f;
    } else {
      // Straight up or down becomes +pi/2 or -pi/2 by the sign of z.
      elevation = p.z > 0.0f ? kHalfPi : -kHalfPi;
    }
  } else {
    elevation = std::atan2(p.z, h);
  }
  // Range is never converted; only the two angles are.
  if (degrees) {
    azimuth *= kDegreesPerRadian;
    elevation *= kDegreesPerRadian;
  }
  return {range, azimuth, elevation};
}

int column_count(ArrayKind kind) { return columns_of(kind).count; }

PyObject* column_names(ArrayKind kind) {
  const Columns columns = columns_of(kind);
  // PyList_New sets a MemoryError on failure, so returning nullptr passes that error on.
  Ref list = Ref::steal(PyList_New(columns.count));
  if (!list) return nullptr;
  for (int i = 0; i < columns.count; ++i) {
    PyObject* name = PyUnicode_FromString(columns.names[i]);
    if (name == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to name, so it is not released here.
    PyList_SET_ITEM(list.get(), i, name);
  }
  // Hands the list reference to the caller.
  return list.release();
}

PyObject* frame_array(const OrluneFrameWrapper& frame, ArrayKind kind, bool valid_only,
                      bool degrees) {
  const NumpyApi* api = NumpyApi::get();
  // Returns nullptr without building anything when the NumPy API is not available.
  if (api == nullptr) return nullptr;
  switch (kind) {
    case ArrayKind::Xyz:
      return build_for<ArrayKind::Xyz>(*api, frame, valid_only, degrees);
    case ArrayKind::Xyzv:
      return build_for<ArrayKind::Xyzv>(*api, frame, valid_only, degrees);
    case ArrayKind::Spherical:
      return build_for<ArrayKind::Spherical>(*api, frame, valid_only, degrees);
    case ArrayKind::SphericalV:
      return build_for<ArrayKind::SphericalV>(*api, frame, valid_only, degrees);
    case ArrayKind::Points:
      return build_for<ArrayKind::Points>(*api, frame, valid_only, degrees);
    case ArrayKind::PointsExtended:
      return build_for<ArrayKind::PointsExtended>(*api, frame, valid_only, degrees);
    case ArrayKind::SpecialTest:
      return build_for<ArrayKind::SpecialTest>(*api, frame, valid_only, degrees);
  }
  // Reached only for a raw kind value outside the enum.
  PyErr_SetString(PyExc_SystemError, "unknown array kind");
  return nullptr;
}

}  // namespace orl::py
