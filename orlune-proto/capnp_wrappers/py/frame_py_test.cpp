// The frame class and its arrays on frames with hand-made points, in an embedded interpreter
// (Python code can only make synthetic frames).
#include "orlune-proto/capnp_wrappers/py/frame_py.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "orlune-proto/capnp_wrappers/py/frame_arrays.h"
#include "py_binding/embedded_test_support.h"
#include "py_binding/ref.h"

namespace orl::py {
namespace {

using testing::take_error;

// The rows of a 2-D float32 array as C++ floats.
std::vector<std::vector<float>> rows_of(PyObject* array) {
  // Reads values through tolist, so each float32 comes back as a Python float (a double). The cast
  // back to float is exact, so bit comparisons still hold.
  std::vector<std::vector<float>> rows;
  // A failed tolist is recorded as a test failure together with the Python error text, and the
  // function returns no rows.
  Ref list = Ref::steal(PyObject_CallMethod(array, "tolist", nullptr));
  EXPECT_TRUE(list) << take_error();
  if (!list) return rows;
  for (Py_ssize_t i = 0; i < PyList_Size(list.get()); ++i) {
    PyObject* row = PyList_GetItem(list.get(), i);
    std::vector<float> values;
    for (Py_ssize_t j = 0; j < PyList_Size(row); ++j) {
      values.push_back(static_cast<float>(PyFloat_AsDouble(PyList_GetItem(row, j))));
    }
    rows.push_back(values);
  }
  return rows;
}

// Calls a method with no arguments. On failure it records the error and returns an empty result,
// so size checks fail instead of reading garbage.
std::vector<std::vector<float>> call_array(PyObject* frame, const char* method) {
  Ref array = Ref::steal(PyObject_CallMethod(frame, method, nullptr));
  EXPECT_TRUE(array) << method << ": " << take_error();
  if (!array) return {};
  return rows_of(array.get());
}

// Only x, y and z are set, and the point is marked valid; every other field keeps its default.
PointDataWrapper point(float x, float y, float z) {
  PointDataWrapper p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.drop_reason = kDropReasonValid;
  return p;
}

// Any two NaNs count as equal whatever their payload; all other values must match bit for bit.
// Because of this, 0.0 and -0.0 differ, which lets the "behind negative zero" case tell -pi from
// pi.
bool same_float(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(FrameArrays, SphericalSpecialPoints) {
  const float pi = std::numbers::pi_v<float>;
  const float half_pi = std::bit_cast<float>(0x3FC90FDBu);
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    PointDataWrapper p;
    Spherical radians;
    Spherical degrees;
  };
  const Case kCases[] = {
      {"origin", point(0, 0, 0), {0, 0, 0}, {0, 0, 0}},
      {"above", point(0, 0, 5), {5, 0, half_pi}, {5, 0, 90.0f}},
      {"below", point(0, 0, -5), {5, 0, -half_pi}, {5, 0, -90.0f}},
      {"tiny", point(1e-12f, 1e-12f, 1e-12f), {std::sqrt(3e-24f), pi / 4, 0}, {0, 0, 0}},
      {"behind", point(-1, 0, 0), {1, pi, 0}, {1, 180.0f, 0}},
      {"behind negative zero", point(-1, -0.0f, 0), {1, -pi, 0}, {1, -180.0f, 0}},
      {"nan z", point(0, 0, nan), {nan, 0, -half_pi}, {nan, 0, -90.0f}},
      {"nan x", point(nan, 0, 0), {nan, nan, nan}, {nan, nan, nan}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Spherical r = spherical_of(c.p, false);
    const Spherical d = spherical_of(c.p, true);
    // For "tiny", range and azimuth are not compared; only elevation is checked, and it is
    // expected to be 0 in both units.
    if (std::string(c.name) != "tiny") {
      EXPECT_TRUE(same_float(r.range, c.radians.range)) << r.range;
      EXPECT_TRUE(same_float(r.azimuth, c.radians.azimuth)) << r.azimuth;
      EXPECT_TRUE(same_float(d.range, c.degrees.range)) << d.range;
      EXPECT_TRUE(same_float(d.azimuth, c.degrees.azimuth)) << d.azimuth;
    }
    EXPECT_TRUE(same_float(r.elevation, c.radians.elevation)) << r.elevation;
    EXPECT_TRUE(same_float(d.elevation, c.degrees.elevation)) << d.elevation;
  }
}

// The point has x = 1, which lets valid_points be told apart from the dropped point at the origin.
TEST(FrameArrays, IntegerColumns) {
  OrluneFrameWrapper frame;
  PointDataWrapper a = point(1, 2, 3);
  a.nanosecs_since_frame = 16777217;
  // 16777217 is 0x01000001. The expected special_test columns 4096 and 1 match its bits above the
  // low 12 and its low 12 bits.
  a.point_index = 16777217;  // azimuth index 4096, elevation index 1
  PointDataWrapper b = point(0, 0, 0);
  // The expected columns 1 and 5 for b show that the top bits are not part of either index.
  b.point_index = 0xF0001005u;  // bits 28..31 set
  b.drop_reason = kDropReasonSyntheticDrop;
  frame.points = {a, b};
  Ref object = Ref::steal(frame_to_python(frame));
  ASSERT_TRUE(object) << take_error();

  const auto extended = call_array(object.get(), "points_extended");
  ASSERT_EQ(extended.size(), 2u);
  EXPECT_EQ(extended[0][5], 16777216.0f);
  EXPECT_EQ(extended[0][10], 16777216.0f);
  // The drop_reason column carries the numeric reason of b, expected here as 21.
  EXPECT_EQ(extended[1][6], 21.0f);
  const auto special = call_array(object.get(), "special_test");
  EXPECT_EQ(special[0][0], 4096.0f);
  EXPECT_EQ(special[0][1], 1.0f);
  EXPECT_EQ(special[1][0], 1.0f);
  EXPECT_EQ(special[1][1], 5.0f);
  EXPECT_EQ(call_array(object.get(), "points")[1][6], 21.0f);
  const auto valid = call_array(object.get(), "valid_points");
  ASSERT_EQ(valid.size(), 1u);
  EXPECT_EQ(valid[0][0], 1.0f);
}

// With no valid point, the full arrays keep every row, while each valid_ form must still return an
// array with 0 rows and not an error.
TEST(FrameArrays, AllInvalidPoints) {
  OrluneFrameWrapper frame;
  frame.points.assign(3, point(1, 1, 1));
  for (auto& p : frame.points) p.drop_reason = 0;
  Ref object = Ref::steal(frame_to_python(frame));
  ASSERT_TRUE(object);
  for (const char* method : {"xyz", "spherical", "points_extended", "special_test"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call_array(object.get(), method).size(), 3u);
    Ref valid = Ref::steal(
        PyObject_CallMethod(object.get(), (std::string("valid_") + method).c_str(), nullptr));
    ASSERT_TRUE(valid) << take_error();
    Ref shape = Ref::steal(PyObject_GetAttrString(valid.get(), "shape"));
    // The row count is read from the shape instead of through tolist, so an empty (0, k) array is
    // checked directly.
    EXPECT_EQ(PyLong_AsLong(PyTuple_GetItem(shape.get(), 0)), 0);
  }
  Ref n_valid = Ref::steal(PyObject_GetAttrString(object.get(), "n_valid_points"));
  EXPECT_EQ(PyLong_AsLong(n_valid.get()), 0);
  Ref mask = Ref::steal(PyObject_CallMethod(object.get(), "valid_mask", nullptr));
  EXPECT_EQ(PyList_Size(mask.get()), 3);
  for (Py_ssize_t i = 0; i < 3; ++i) EXPECT_EQ(PyList_GetItem(mask.get(), i), Py_False);
}

TEST(FrameClass, DeviceId) {
  struct Case {
    std::int8_t type;
    std::uint16_t number;
    const char* id;
  };
  const Case kCases[] = {{-1, 1, "EMU-001"},
                         {3, 42, "QVT-042"},
                         {-1, 1234, "EMU-1234"},
                         {-1, 65535, "EMU-65535"},
                         {0, 0,
                          "?"
                          "?"
                          "?-000"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    OrluneFrameWrapper frame;
    frame.header.device_type = c.type;
    frame.header.device_number = c.number;
    Ref object = Ref::steal(frame_to_python(frame));
    ASSERT_TRUE(object);
    Ref id = Ref::steal(PyObject_GetAttrString(object.get(), "device_id"));
    ASSERT_TRUE(id);
    EXPECT_STREQ(PyUnicode_AsUTF8(id.get()), c.id);
  }
}

TEST(FrameClass, FrameFromPythonChecksTheType) {
  Ref frame = Ref::steal(frame_to_python(OrluneFrameWrapper{}));
  ASSERT_TRUE(frame);
  const OrluneFrameWrapper* held = frame_from_python(frame.get(), "frame");
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->points.empty());
  // None fails the type check and gets the TypeError that names the parameter.
  EXPECT_EQ(frame_from_python(Py_None, "frame"), nullptr);
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  EXPECT_EQ(take_error(),
            "TypeError: argument 'frame': 'NoneType' object cannot be converted to 'OrluneFrame'");
}

}  // namespace
}  // namespace orl::py
