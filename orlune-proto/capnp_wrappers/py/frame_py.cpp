#include "orlune-proto/capnp_wrappers/py/frame_py.h"

#include <fmt/format.h>

#include <cstddef>
#include <string>

#include "orlune-proto/capnp_wrappers/py/frame_arrays.h"
#include "py_binding/binding.h"

namespace orl::py {
namespace {

using PyOrluneFrame = Instance<OrluneFrameWrapper>;
using FrameBorrow = SharedBorrow<OrluneFrameWrapper>;

constexpr const char kClassDoc[] = "Python-exposed frame containing point cloud data";
constexpr const char kInternalDoc[] =
    "OrluneFrame()\n--\n\nPython-exposed frame containing point cloud data";

std::size_t count_valid(const OrluneFrameWrapper& frame) {
  std::size_t n = 0;
  for (const auto& p : frame.points) n += p.is_valid() ? 1 : 0;
  return n;
}

double timestamp_of(const OrluneFrameWrapper& frame) {
  return static_cast<double>(frame.header.timestamp_nanoseconds) / 1000000000.0 +
         static_cast<double>(frame.header.timestamp_seconds);
}

// ---- Constructor and type slots ----

constexpr Signature kNewSignature{"OrluneFrame.__new__", {}, 0};

PyObject* frame_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* none[1] = {nullptr};
  if (!match_arguments(kNewSignature, args, kwargs, none)) return nullptr;
  return new_instance(type, OrluneFrameWrapper{});
}

PyObject* frame_repr(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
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
  const std::string id = frame->header.device_id();
  return PyUnicode_FromStringAndSize(id.data(), static_cast<Py_ssize_t>(id.size()));
}

// ---- Methods ----

PyObject* describe(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  // Straight to file descriptor 1, not through sys.stdout; a failed write is ignored.
  frame->print_info();
  Py_RETURN_NONE;
}

PyObject* valid_mask(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(frame->points.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& p : frame->points) {
    PyList_SET_ITEM(list.get(), i++, Py_NewRef(p.is_valid() ? Py_True : Py_False));
  }
  return list.release();
}

template <ArrayKind Kind>
PyObject* columns(PyObject* /*no self*/) {
  return column_names(Kind);
}

template <ArrayKind Kind, bool ValidOnly>
PyObject* array(PyObject* self) {
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  return frame_array(*frame, Kind, ValidOnly, false);
}

constexpr const char* kDegreesParam[] = {"degrees"};

template <ArrayKind Kind, bool ValidOnly, const char* Name>
PyObject* spherical_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  static constexpr Signature kSig{Name, kDegreesParam, 0};
  PyObject* found[1];
  if (!match_arguments(kSig, args, nargs, kwnames, found)) return nullptr;
  bool degrees = false;
  if (!convert_optional(found[0], "degrees", &degrees)) return nullptr;
  FrameBorrow frame(self);
  if (!frame) return nullptr;
  return frame_array(*frame, Kind, ValidOnly, degrees);
}

constexpr char kSphericalName[] = "OrluneFrame.spherical";
constexpr char kValidSphericalName[] = "OrluneFrame.valid_spherical";
constexpr char kSphericalVName[] = "OrluneFrame.spherical_v";
constexpr char kValidSphericalVName[] = "OrluneFrame.valid_spherical_v";

// ---- Docstrings ----

#define ORL_DEGREES_DOC                                                                      \
  "\n\nArgs:\n    degrees (bool): If True, angles in degrees; if False, angles in radians. " \
  "Default: False (radians)"

#define ORL_SPHERICAL_DOC \
  "Get spherical coordinates as (N, 3) array [range, azimuth, elevation]" ORL_DEGREES_DOC
#define ORL_VALID_SPHERICAL_DOC \
  "Get spherical coordinates as (N, 3) array, filtering out invalid points" ORL_DEGREES_DOC
#define ORL_SPHERICAL_V_DOC                                                           \
  "Get spherical coordinates + velocity as (N, 4) array [range, azimuth, elevation, " \
  "radial_vel]" ORL_DEGREES_DOC
#define ORL_VALID_SPHERICAL_V_DOC                                                \
  "Get spherical coordinates + velocity as (N, 4) array, filtering out invalid " \
  "points" ORL_DEGREES_DOC
#define ORL_XYZ_DOC "Get XYZ coordinates as (N, 3) array"
#define ORL_VALID_XYZ_DOC                                                                     \
  "Get XYZ coordinates as (N, 3) array, filtering out invalid points\nIf invalid points are " \
  "already filtered out, this return is identical to: xyz()"
#define ORL_XYZV_DOC "Get XYZ + radial velocity as (N, 4) array"
#define ORL_VALID_XYZV_DOC                                                                      \
  "Get XYZ + radial velocity as (N, 4) array, filtering out invalid points\nIf invalid points " \
  "are already filtered out, this return is identical to: xyzv()"
#define ORL_POINTS_DOC                                                                \
  "Get points as a 2D array (N, 7) with columns:\n[x, y, z, radial_vel, snr_linear, " \
  "nanosecs_since_frame, drop_reason]"
#define ORL_VALID_POINTS_DOC                                                                 \
  "Get all point data as (N, 7) array, filtering out invalid points\nIf invalid points are " \
  "already filtered out, this return is identical to: points()"
#define ORL_POINTS_EXTENDED_DOC                                                        \
  "Get points as a 2D array (N, 11) with columns:\n[x, y, z, radial_vel, snr_linear, " \
  "nanosecs_since_frame, drop_reason, calibrated_reflectance, noise_mean_estimate, "   \
  "min_ramp_snr, point_index]"
#define ORL_VALID_POINTS_EXTENDED_DOC                                                         \
  "Get all point data as (N, 11) array, filtering out invalid points\nIf invalid points are " \
  "already filtered out, this return is identical to: points_extended()"
#define ORL_SPECIAL_TEST_DOC                                                                  \
  "Get special test data as (N, 5) array with columns:\n[azimuth_idx, elevation_idx, range, " \
  "radial_vel, snr_linear]\n\nThis method is designed for use by the internal systems test "  \
  "team."
#define ORL_VALID_SPECIAL_TEST_DOC                                                          \
  "Get special test data as (N, 5) array, filtering out invalid points\nIf invalid points " \
  "are already filtered out, this return is identical to: special_test()"
#define ORL_DESCRIBE_DOC "Print detailed frame information, in the same form as print_info"
#define ORL_VALID_MASK_DOC "Get boolean mask of valid points"

#define ORL_COLUMNS_DOC(method) "Get column names for the " method "() array"

#define ORL_SELF_SIG(name) name "($self)\n--\n\n"
#define ORL_DEGREES_SIG(name) name "($self, degrees=None)\n--\n\n"
#define ORL_STATIC_SIG(name) name "()\n--\n\n"

#define ORL_ARRAY_ENTRY(name, kind, valid, doc) \
  { name, ORL_PY_CFUNC((method_noargs<array<kind, valid>>)), METH_NOARGS, ORL_SELF_SIG(name) doc }
#define ORL_SPHERICAL_ENTRY(name, kind, valid, cname, doc)                      \
  {                                                                             \
    name, ORL_PY_CFUNC((method_fastcall<spherical_array<kind, valid, cname>>)), \
        METH_FASTCALL | METH_KEYWORDS, ORL_DEGREES_SIG(name) doc                \
  }
#define ORL_COLUMNS_ENTRY(name, kind, method)                                      \
  {                                                                                \
    name, ORL_PY_CFUNC((method_noargs<columns<kind>>)), METH_NOARGS | METH_STATIC, \
        ORL_STATIC_SIG(name) ORL_COLUMNS_DOC(method)                               \
  }

PyMethodDef kMethods[] = {
    ORL_COLUMNS_ENTRY("xyz_columns", ArrayKind::Xyz, "xyz"),
    ORL_COLUMNS_ENTRY("xyzv_columns", ArrayKind::Xyzv, "xyzv"),
    ORL_COLUMNS_ENTRY("spherical_columns", ArrayKind::Spherical, "spherical"),
    ORL_COLUMNS_ENTRY("spherical_v_columns", ArrayKind::SphericalV, "spherical_v"),
    ORL_COLUMNS_ENTRY("points_columns", ArrayKind::Points, "points"),
    ORL_COLUMNS_ENTRY("points_extended_columns", ArrayKind::PointsExtended, "points_extended"),
    ORL_COLUMNS_ENTRY("special_test_columns", ArrayKind::SpecialTest, "special_test"),
    ORL_ARRAY_ENTRY("xyz", ArrayKind::Xyz, false, ORL_XYZ_DOC),
    ORL_ARRAY_ENTRY("valid_xyz", ArrayKind::Xyz, true, ORL_VALID_XYZ_DOC),
    ORL_ARRAY_ENTRY("xyzv", ArrayKind::Xyzv, false, ORL_XYZV_DOC),
    ORL_ARRAY_ENTRY("valid_xyzv", ArrayKind::Xyzv, true, ORL_VALID_XYZV_DOC),
    ORL_SPHERICAL_ENTRY("spherical", ArrayKind::Spherical, false, kSphericalName,
                        ORL_SPHERICAL_DOC),
    ORL_SPHERICAL_ENTRY("valid_spherical", ArrayKind::Spherical, true, kValidSphericalName,
                        ORL_VALID_SPHERICAL_DOC),
    ORL_SPHERICAL_ENTRY("spherical_v", ArrayKind::SphericalV, false, kSphericalVName,
                        ORL_SPHERICAL_V_DOC),
    ORL_SPHERICAL_ENTRY("valid_spherical_v", ArrayKind::SphericalV, true, kValidSphericalVName,
                        ORL_VALID_SPHERICAL_V_DOC),
    ORL_ARRAY_ENTRY("points", ArrayKind::Points, false, ORL_POINTS_DOC),
    ORL_ARRAY_ENTRY("valid_points", ArrayKind::Points, true, ORL_VALID_POINTS_DOC),
    ORL_ARRAY_ENTRY("points_extended", ArrayKind::PointsExtended, false, ORL_POINTS_EXTENDED_DOC),
    ORL_ARRAY_ENTRY("valid_points_extended", ArrayKind::PointsExtended, true,
                    ORL_VALID_POINTS_EXTENDED_DOC),
    ORL_ARRAY_ENTRY("special_test", ArrayKind::SpecialTest, false, ORL_SPECIAL_TEST_DOC),
    ORL_ARRAY_ENTRY("valid_special_test", ArrayKind::SpecialTest, true, ORL_VALID_SPECIAL_TEST_DOC),
    {"valid_mask", ORL_PY_CFUNC(method_noargs<valid_mask>), METH_NOARGS,
     ORL_SELF_SIG("valid_mask") ORL_VALID_MASK_DOC},
    {"describe", ORL_PY_CFUNC(method_noargs<describe>), METH_NOARGS,
     ORL_SELF_SIG("describe") ORL_DESCRIBE_DOC},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSets[] = {
    {"n_points", getter<get_n_points>, nullptr, "", nullptr},
    {"n_valid_points", getter<get_n_valid_points>, nullptr, "", nullptr},
    {"frame_index", getter<get_frame_index>, nullptr, "", nullptr},
    {"timestamp", getter<get_timestamp>, nullptr, "", nullptr},
    {"device_id", getter<get_device_id>, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(new_slot<frame_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<OrluneFrameWrapper>)},
    {Py_tp_repr, reinterpret_cast<void*>(unary_slot<frame_repr>)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSets},
    {0, nullptr},
};

// ---- Type-stub records ----

namespace stub = ::orl::py::stub;

constexpr const char* kArray = "numpy.typing.NDArray[numpy.float32]";
constexpr stub::Arg kDegreesArg[] = {{"degrees", "Optional[bool]", stub::none_default}};
constexpr stub::Property kStubProperties[] = {
    {"n_points", "int", ""},    {"n_valid_points", "int", ""}, {"frame_index", "int", ""},
    {"timestamp", "float", ""}, {"device_id", "str", ""},
};

#define ORL_STUB_COLUMNS(name, method) \
  stub::Method { name, stub::MethodKind::Static, {}, "list[str]", ORL_COLUMNS_DOC(method) }
#define ORL_STUB_ARRAY(name, doc) \
  stub::Method { name, stub::MethodKind::Instance, {}, kArray, doc }
#define ORL_STUB_SPHERICAL(name, doc) \
  stub::Method { name, stub::MethodKind::Instance, kDegreesArg, kArray, doc }

constexpr stub::Method kStubMethods[] = {
    stub::Method{"__new__", stub::MethodKind::Constructor, {}, "OrluneFrame", ""},
    ORL_STUB_COLUMNS("xyz_columns", "xyz"),
    ORL_STUB_COLUMNS("xyzv_columns", "xyzv"),
    ORL_STUB_COLUMNS("spherical_columns", "spherical"),
    ORL_STUB_COLUMNS("spherical_v_columns", "spherical_v"),
    ORL_STUB_COLUMNS("points_columns", "points"),
    ORL_STUB_COLUMNS("points_extended_columns", "points_extended"),
    ORL_STUB_COLUMNS("special_test_columns", "special_test"),
    ORL_STUB_ARRAY("xyz", ORL_XYZ_DOC),
    ORL_STUB_ARRAY("valid_xyz", ORL_VALID_XYZ_DOC),
    ORL_STUB_ARRAY("xyzv", ORL_XYZV_DOC),
    ORL_STUB_ARRAY("valid_xyzv", ORL_VALID_XYZV_DOC),
    ORL_STUB_SPHERICAL("spherical", ORL_SPHERICAL_DOC),
    ORL_STUB_SPHERICAL("valid_spherical", ORL_VALID_SPHERICAL_DOC),
    ORL_STUB_SPHERICAL("spherical_v", ORL_SPHERICAL_V_DOC),
    ORL_STUB_SPHERICAL("valid_spherical_v", ORL_VALID_SPHERICAL_V_DOC),
    ORL_STUB_ARRAY("points", ORL_POINTS_DOC),
    ORL_STUB_ARRAY("valid_points", ORL_VALID_POINTS_DOC),
    ORL_STUB_ARRAY("points_extended", ORL_POINTS_EXTENDED_DOC),
    ORL_STUB_ARRAY("valid_points_extended", ORL_VALID_POINTS_EXTENDED_DOC),
    ORL_STUB_ARRAY("special_test", ORL_SPECIAL_TEST_DOC),
    ORL_STUB_ARRAY("valid_special_test", ORL_VALID_SPECIAL_TEST_DOC),
    stub::Method{"valid_mask", stub::MethodKind::Instance, {}, "list[bool]", ORL_VALID_MASK_DOC},
    stub::Method{
        "__repr__", stub::MethodKind::Instance, {}, "str", "String representation for debugging"},
    stub::Method{"describe", stub::MethodKind::Instance, {}, nullptr, ORL_DESCRIBE_DOC},
};

constexpr stub::Record kStubClass = stub::class_record("OrluneFrame", kClassDoc);
constexpr stub::Record kStubMembers =
    stub::methods_record("OrluneFrame", kStubProperties, kStubMethods);
ORL_STUB_REGISTER(kStubClass);
ORL_STUB_REGISTER(kStubMembers);

}  // namespace

PyTypeObject* orlune_frame_type() {
  static TypeCell cell;
  return cell.get(
      ClassSpec{"OrluneFrame", kInternalDoc, static_cast<int>(sizeof(PyOrluneFrame)), kSlots});
}

PyObject* frame_to_python(OrluneFrameWrapper frame) {
  return new_instance(orlune_frame_type(), std::move(frame));
}

const OrluneFrameWrapper* frame_from_python(PyObject* object, const char* param) {
  PyTypeObject* type = orlune_frame_type();
  if (type == nullptr) return nullptr;
  if (!PyObject_TypeCheck(object, type)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'OrluneFrame'",
                 param, Py_TYPE(object)->tp_name);
    return nullptr;
  }
  return &value_of<OrluneFrameWrapper>(object);
}

}  // namespace orl::py
