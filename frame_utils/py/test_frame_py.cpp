/*
 * Defines two Python module functions that return OrluneFrame objects: one wraps a default frame,
 * the other runs generate_test_frame with optional positional or keyword arguments. The
 * docstrings, the parameter table and the MemberDecls are constexpr; each MemberDecl feeds both
 * the exported PyMethodDef and a stub registration. A failed argument conversion returns nullptr,
 * and a failed generation raises ValueError with the generator's text.
 */
#include "frame_utils/py/test_frame_py.h"

#include <cstdint>

#include "frame_utils/test_frame.h"
#include "orlune-proto/capnp_wrappers/py/frame_py.h"
#include "py_binding/binding.h"

namespace orl::py {
namespace {

constexpr char kCreateDefaultFrameDoc[] =
    "Create a default, empty OrluneFrame for Python\n"
    "\n"
    "This function creates a minimal frame with all default values.\n"
    "Useful for testing serialization/deserialization or as a starting\n"
    "point for manual frame construction.\n"
    "\n"
    "Returns:\n"
    "    PyOrluneFrame: An empty frame with default header and no points";

// Takes no arguments; the frame has a default header and no points.
PyObject* create_default_frame(PyObject* /*module*/) {
  return frame_to_python(OrluneFrameWrapper{});
}

constexpr char kCreateTestFrameDoc[] =
    "Create a test OrluneFrame with synthetic point cloud data arranged in a curved wall "
    "pattern\n"
    "\n"
    "The points lie on a patch of a sphere around the sensor, a grid of elevation lines and\n"
    "azimuth columns at the given range. Points carry timing that steps every 8 points,\n"
    "like the sensor's eight parallel channels.\n"
    "\n"
    "Args:\n"
    "    timestamp_seconds (Optional[int]): Unix timestamp seconds for the frame header.\n"
    "        Defaults to 0. Use actual timestamps for time-based testing.\n"
    "    timestamp_nanoseconds (Optional[int]): Nanoseconds portion of the timestamp "
    "(0-999999999).\n"
    "        Defaults to 0. Combined with timestamp_seconds for precise frame timing.\n"
    "    frame_index (Optional[int]): Sequential frame number for tracking frame order.\n"
    "        Defaults to 0. Should increment for each frame in a sequence.\n"
    "    elevations (Optional[int]): Number of elevation scan lines in the point cloud.\n"
    "        Defaults to 32. Higher values create denser vertical resolution.\n"
    "    azimuths (Optional[int]): Number of azimuth points per elevation line.\n"
    "        Defaults to 720. Higher values create denser horizontal resolution.\n"
    "    range (Optional[float]): Distance to the wall in meters.\n"
    "        Defaults to 10.0. All points will be at approximately this distance.\n"
    "    drop_center (Optional[bool]): Whether to mark center region points as invalid.\n"
    "        Defaults to False. When True, simulates obstruction or invalid returns in FOV "
    "center.\n"
    "\n"
    "Returns:\n"
    "    OrluneFrame: A frame of elevations x azimuths points\n"
    "\n"
    "Notes:\n"
    "    The time offset of the points grows by 16384 nanoseconds every 8 points.\n"
    "    The device identifier of the frame is \"EMU-001\".";

// Every parameter defaults to None, and this order fixes which slot a[0] to a[6] each one fills.
constexpr Param kCreateTestFrameParams[] = {
    {"timestamp_seconds", "Optional[int]", none_default},
    {"timestamp_nanoseconds", "Optional[int]", none_default},
    {"frame_index", "Optional[int]", none_default},
    {"elevations", "Optional[int]", none_default},
    {"azimuths", "Optional[int]", none_default},
    {"range", "Optional[float]", none_default},
    {"drop_center", "Optional[bool]", none_default},
};

PyObject* create_test_frame(PyObject* /*module*/, Args a) {
  // The locals start at the defaults the docstring states.
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  std::uint32_t frame_index = 0;
  std::uint64_t elevations = 32;
  std::uint64_t azimuths = 720;
  float range = 10.0f;
  bool drop_center = false;
  // Conversion runs in parameter order and stops at the first failure, returning nullptr, the
  // Python C API signal that an exception is set.
  if (!convert_optional(a[0], &seconds) || !convert_optional(a[1], &nanoseconds) ||
      !convert_optional(a[2], &frame_index) || !convert_optional(a[3], &elevations) ||
      !convert_optional(a[4], &azimuths) || !convert_optional(a[5], &range) ||
      !convert_optional(a[6], &drop_center)) {
    return nullptr;
  }
  // The fields not set here keep the TestFrameParams defaults: 90 degrees of azimuth, 45 of
  // elevation, and a centre fraction of 0.25.
  TestFrameParams params;
  params.elevations = elevations;
  params.azimuths = azimuths;
  params.range = range;
  params.drop_center = drop_center;
  // With the defaults this yields 32 x 720 = 23040 points.
  auto frame = generate_test_frame(test_frame_header(seconds, nanoseconds, frame_index), params);
  // The only failure is a request beyond the 4096 elevation lines a point index can carry:
  // a bad argument value.
  if (!frame.ok()) return raise_error(PyExc_ValueError, frame.error());
  return frame_to_python(std::move(frame).value());
}

constexpr MemberDecl kCreateDefaultFrame =
    function("create_default_frame", create_default_frame, "OrluneFrame", kCreateDefaultFrameDoc);
constexpr MemberDecl kCreateTestFrame =
    function("create_test_frame", create_test_frame, kCreateTestFrameParams, "OrluneFrame",
             kCreateTestFrameDoc);
// Nothing here reads these objects; they exist only so both functions are registered.
[[maybe_unused]] const FunctionStubRegistration<kCreateDefaultFrame> kCreateDefaultFrameStubs;
[[maybe_unused]] const FunctionStubRegistration<kCreateTestFrame> kCreateTestFrameStubs;

}  // namespace

// Only these two definitions leave this file; the header records their calling conventions.
PyMethodDef kCreateDefaultFrameDef = function_def<kCreateDefaultFrame>();
PyMethodDef kCreateTestFrameDef = function_def<kCreateTestFrame>();

}  // namespace orl::py
