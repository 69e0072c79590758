/*
 * Builds the Python class OrluneFrame around an OrluneFrameWrapper held by each object. Every
 * getter and method first borrows the held frame through FrameBorrow and returns nullptr when the
 * borrow fails, then turns one field or computed value into a Python object. The array methods are
 * template instances, one per (ArrayKind, valid-only) pair, and all of them end in frame_array;
 * the spherical ones first parse their optional degrees argument. kFrameMembers pairs each member
 * with its stub type string and docstring, class_decl turns that list into the type
 * orlune_frame_type returns, and frame_to_python and frame_from_python convert between C++ frames
 * and these objects.
 */
#include "orlune-proto/capnp_wrappers/py/frame_py.h"

#include <fmt/format.h>

#include <cstddef>
#include <string>

#include "orlune-proto/capnp_wrappers/py/frame_arrays.h"
#include "py_binding/binding.h"

namespace orl::py {
namespace {

using FrameBorrow = SharedBorrow<OrluneFrameWrapper>;

constexpr char kClassDoc[] = "Python-exposed frame containing point cloud data";
// What every array method returns, as the stubs write it.
constexpr char kArray[] = "numpy.typing.NDArray[numpy.float32]";

// Recounts in one linear pass on every call, with nothing cached; repr and n_valid_points each pay
// it. A frame of three points all with drop_reason 0 gives 0.
std::size_t count_valid(const OrluneFrameWrapper& frame) {
  std::size_t n = 0;
  for (const auto& p : frame.points) n += p.is_valid() ? 1 : 0;
  return n;
}

// Seconds plus nanoseconds over 1e9, in double. For example, 12 s and 500000000 ns give 12.5. Near
// 1.7e9 seconds a double resolves only about 2.4e-7 s, so the last digits of the nanoseconds are
// lost.
double timestamp_of(const OrluneFrameWrapper& frame) {
  return static_cast<double>(frame.header.timestamp_nanoseconds) / 1000000000.0 +
         static_cast<double>(frame.header.timestamp_seconds);
}

// ---- Constructor and type slots ----

PyObject* frame_new(PyTypeObject* type, Args /*none*/) {
  // Takes no arguments and holds a default-constructed frame, so a frame built from Python starts
  // with no points.
  return new_instance(type, OrluneFrameWrapper{});
}

PyObject* frame_repr(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  // timestamp is printed to six decimals, which is microseconds, even though the getter returns
  // the full double.
  const std::string text = fmt::format(
      "OrluneFrame(frame_index={}, n_points={}, n_valid={}, timestamp={:.6f})",
      frame->header.frame_index, frame->points.size(), count_valid(*frame), timestamp_of(*frame));
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ---- Properties ----

PyObject* get_n_points(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  return PyLong_FromSize_t(frame->points.size());
}

PyObject* get_n_valid_points(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  return PyLong_FromSize_t(count_valid(*frame));
}

PyObject* get_frame_index(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  return PyLong_FromUnsignedLong(frame->header.frame_index);
}

PyObject* get_timestamp(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  return PyFloat_FromDouble(timestamp_of(*frame));
}

PyObject* get_device_id(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  // The header builds the text; see the DeviceId test for the expected forms.
  const std::string id = frame->header.device_id();
  return PyUnicode_FromStringAndSize(id.data(), static_cast<Py_ssize_t>(id.size()));
}

// ---- Methods ----

constexpr char kDescribeDoc[] = "Print detailed frame information, in the same form as print_info";
PyObject* describe(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  // Straight to file descriptor 1, not through sys.stdout; a failed write is ignored.
  frame->print_info();
  // describe returns None whatever print_info wrote.
  Py_RETURN_NONE;
}

constexpr char kValidMaskDoc[] = "Get boolean mask of valid points";
// Returns a plain list of bool, not a NumPy array, with one entry per point in frame order.
PyObject* valid_mask(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  // The list is created at full length with empty slots, and the loop fills every slot before the
  // list is released. If creation fails, nullptr comes back with the Python error already set.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(frame->points.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& p : frame->points) {
    // PyList_SET_ITEM steals a reference, so Py_NewRef adds one to the shared True or False
    // object.
    PyList_SET_ITEM(list.get(), i++, Py_NewRef(p.is_valid() ? Py_True : Py_False));
  }
  return list.release();
}

// ---- The array methods: one implementation per form, one docstring per method ----

#define ORL_COLUMNS_DOC(method) "Get column names for the " method "() array"
// Registered as a static method, so it has no self and never touches a frame. column_names builds
// a new list on each call.
template <ArrayKind Kind>
PyObject* columns(PyObject* /*no self*/) {
  return column_names(Kind);
}

constexpr char kXyzDoc[] = "Get XYZ coordinates as (N, 3) array";
constexpr char kValidXyzDoc[] =
    "Get XYZ coordinates as (N, 3) array, filtering out invalid points\nIf invalid points are "
    "already filtered out, this return is identical to: xyz()";
constexpr char kXyzvDoc[] = "Get XYZ + radial velocity as (N, 4) array";
constexpr char kValidXyzvDoc[] =
    "Get XYZ + radial velocity as (N, 4) array, filtering out invalid points\nIf invalid points "
    "are already filtered out, this return is identical to: xyzv()";
constexpr char kPointsDoc[] =
    "Get points as a 2D array (N, 7) with columns:\n[x, y, z, radial_vel, snr_linear, "
    "nanosecs_since_frame, drop_reason]";
constexpr char kValidPointsDoc[] =
    "Get all point data as (N, 7) array, filtering out invalid points\nIf invalid points are "
    "already filtered out, this return is identical to: points()";
constexpr char kPointsExtendedDoc[] =
    "Get points as a 2D array (N, 11) with columns:\n[x, y, z, radial_vel, snr_linear, "
    "nanosecs_since_frame, drop_reason, calibrated_reflectance, noise_mean_estimate, "
    "min_ramp_snr, point_index]";
constexpr char kValidPointsExtendedDoc[] =
    "Get all point data as (N, 11) array, filtering out invalid points\nIf invalid points are "
    "already filtered out, this return is identical to: points_extended()";
constexpr char kSpecialTestDoc[] =
    "Get special test data as (N, 5) array with columns:\n[azimuth_idx, elevation_idx, range, "
    "radial_vel, snr_linear]\n\nThis method is designed for use by the internal systems test "
    "team.";
constexpr char kValidSpecialTestDoc[] =
    "Get special test data as (N, 5) array, filtering out invalid points\nIf invalid points "
    "are already filtered out, this return is identical to: special_test()";
// degrees is fixed to false because this form is used only for the non-spherical kinds.
template <ArrayKind Kind, bool ValidOnly>
PyObject* array(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  return frame_array(*frame, Kind, ValidOnly, false);
}

// Joined to each spherical docstring by string-literal concatenation at compile time.
#define ORL_DEGREES_DOC                                                                      \
  "\n\nArgs:\n    degrees (bool): If True, angles in degrees; if False, angles in radians. " \
  "Default: False (radians)"
constexpr char kSphericalDoc[] =
    "Get spherical coordinates as (N, 3) array [range, azimuth, elevation]" ORL_DEGREES_DOC;
constexpr char kValidSphericalDoc[] =
    "Get spherical coordinates as (N, 3) array, filtering out invalid points" ORL_DEGREES_DOC;
constexpr char kSphericalVDoc[] =
    "Get spherical coordinates + velocity as (N, 4) array [range, azimuth, elevation, "
    "radial_vel]" ORL_DEGREES_DOC;
constexpr char kValidSphericalVDoc[] =
    "Get spherical coordinates + velocity as (N, 4) array, filtering out invalid "
    "points" ORL_DEGREES_DOC;
constexpr Param kDegreesParams[] = {{"degrees", "Optional[bool]", none_default}};
template <ArrayKind Kind, bool ValidOnly>
PyObject* spherical_array(PyObject* self, Args a) {
  bool degrees = false;
  // The argument is parsed before the frame is borrowed, so a bad degrees value fails with its own
  // error and the frame is never borrowed.
  if (!convert_optional(a[0], &degrees)) return nullptr;
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  return frame_array(*frame, Kind, ValidOnly, degrees);
}

// ---- The class ----

constexpr MemberDecl kFrameMembers[] = {
    constructor(frame_new, {}, ""),
    property("n_points", get_n_points, "int", ""),
    property("n_valid_points", get_n_valid_points, "int", ""),
    property("frame_index", get_frame_index, "int", ""),
    property("timestamp", get_timestamp, "float", ""),
    property("device_id", get_device_id, "str", ""),
    static_method("xyz_columns", columns<ArrayKind::Xyz>, "list[str]", ORL_COLUMNS_DOC("xyz")),
    static_method("xyzv_columns", columns<ArrayKind::Xyzv>, "list[str]", ORL_COLUMNS_DOC("xyzv")),
    static_method("spherical_columns", columns<ArrayKind::Spherical>, "list[str]",
                  ORL_COLUMNS_DOC("spherical")),
    static_method("spherical_v_columns", columns<ArrayKind::SphericalV>, "list[str]",
                  ORL_COLUMNS_DOC("spherical_v")),
    static_method("points_columns", columns<ArrayKind::Points>, "list[str]",
                  ORL_COLUMNS_DOC("points")),
    static_method("points_extended_columns", columns<ArrayKind::PointsExtended>, "list[str]",
                  ORL_COLUMNS_DOC("points_extended")),
    static_method("special_test_columns", columns<ArrayKind::SpecialTest>, "list[str]",
                  ORL_COLUMNS_DOC("special_test")),
    method("xyz", array<ArrayKind::Xyz, false>, kArray, kXyzDoc),
    method("valid_xyz", array<ArrayKind::Xyz, true>, kArray, kValidXyzDoc),
    method("xyzv", array<ArrayKind::Xyzv, false>, kArray, kXyzvDoc),
    method("valid_xyzv", array<ArrayKind::Xyzv, true>, kArray, kValidXyzvDoc),
    method("spherical", spherical_array<ArrayKind::Spherical, false>, kDegreesParams, kArray,
           kSphericalDoc),
    method("valid_spherical", spherical_array<ArrayKind::Spherical, true>, kDegreesParams, kArray,
           kValidSphericalDoc),
    method("spherical_v", spherical_array<ArrayKind::SphericalV, false>, kDegreesParams, kArray,
           kSphericalVDoc),
    method("valid_spherical_v", spherical_array<ArrayKind::SphericalV, true>, kDegreesParams,
           kArray, kValidSphericalVDoc),
    method("points", array<ArrayKind::Points, false>, kArray, kPointsDoc),
    method("valid_points", array<ArrayKind::Points, true>, kArray, kValidPointsDoc),
    method("points_extended", array<ArrayKind::PointsExtended, false>, kArray, kPointsExtendedDoc),
    method("valid_points_extended", array<ArrayKind::PointsExtended, true>, kArray,
           kValidPointsExtendedDoc),
    method("special_test", array<ArrayKind::SpecialTest, false>, kArray, kSpecialTestDoc),
    method("valid_special_test", array<ArrayKind::SpecialTest, true>, kArray, kValidSpecialTestDoc),
    method("valid_mask", valid_mask, "list[bool]", kValidMaskDoc),
    slot("__repr__", Py_tp_repr, frame_repr, "str", "String representation for debugging"),
    method("describe", describe, nullptr, kDescribeDoc),
};
constexpr ClassDecl kFrameClass =
    class_decl<OrluneFrameWrapper>("OrluneFrame", kClassDoc, kFrameMembers);
// Never read by name; it exists only for the effect of being constructed.
[[maybe_unused]] const ClassStubRegistration<kFrameClass> kFrameStubs;

}  // namespace

PyTypeObject* orlune_frame_type() { return class_type<kFrameClass>(); }

// The frame is taken by value and moved into the new object, so a caller that passes an lvalue
// gives the object a copy.
PyObject* frame_to_python(OrluneFrameWrapper frame) {
  return new_instance(orlune_frame_type(), std::move(frame));
}

// The type lookup can fail before any check is made, and then the lookup's error stays set.
const OrluneFrameWrapper* frame_from_python(PyObject* object, const char* param) {
  PyTypeObject* type = orlune_frame_type();
  if (type == nullptr) return nullptr;
  // PyObject_TypeCheck also accepts subclasses of OrluneFrame.
  if (!PyObject_TypeCheck(object, type)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'OrluneFrame'",
                 param, Py_TYPE(object)->tp_name);
    return nullptr;
  }
  // Points into the storage of `object`, so the pointer is valid only while `object` is alive.
  return &value_of<OrluneFrameWrapper>(object);
}

}  // namespace orl::py
