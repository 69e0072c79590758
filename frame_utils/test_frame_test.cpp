/*
 * Checks the synthetic test-frame generator, which builds a grid of elevation lines by azimuths
 * with every point at distance 10 from the origin. Point n lies on elevation line n / azimuths at
 * azimuth n % azimuths. Its point_index packs azimuth × 4096 + elevation, and its timestamp
 * advances every eight points. The tests also cover the optional dropped block in the middle, the
 * size limits, and the header and config text copied into the frame.
 */
#include "frame_utils/test_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace orl {
namespace {

OrluneHeaderWrapper header() { return test_frame_header(0, 0, 0); }

TEST(TestFrame, DefaultGridLayoutAndTiming) {
  auto frame = generate_test_frame(header(), TestFrameParams{});
  ASSERT_TRUE(frame.ok());
  const auto& points = frame->points;
  // The default grid is 32 elevation lines of 720 azimuths, so 32 × 720 = 23040 points.
  ASSERT_EQ(points.size(), 23040u);
  EXPECT_EQ(points[0].point_index, 0u);
  EXPECT_EQ(points[0].nanosecs_since_frame, 0);
  EXPECT_NEAR(points[0].x, 6.5328f, 5e-5f);
  EXPECT_NEAR(points[0].y, -6.5328f, 5e-5f);
  EXPECT_NEAR(points[0].z, -3.8268f, 5e-5f);
  EXPECT_EQ(points[7].nanosecs_since_frame, 0);
  // Time steps by 16384 ns once per eight points: points 0–7 share 0, and points 8–15 share 16384.
  EXPECT_EQ(points[8].nanosecs_since_frame, 16384);
  EXPECT_EQ(points[15].nanosecs_since_frame, 16384);
  // The count goes on across elevation lines.
  EXPECT_EQ(points[720].nanosecs_since_frame, 90 * 16384);
  const auto& last = points.back();
  // The last point is azimuth 719 on elevation 31, which gives 719 × 4096 + 31.
  EXPECT_EQ(last.point_index, 719u * 4096u + 31u);
  // Point 23039 gives 23039 / 8 = 2879 steps of 16384 ns.
  EXPECT_EQ(last.nanosecs_since_frame, 2879 * 16384);
  // The last point mirrors the first in y and z, with the same x.
  EXPECT_NEAR(last.x, 6.5328f, 5e-5f);
  EXPECT_NEAR(last.y, 6.5328f, 5e-5f);
  EXPECT_NEAR(last.z, 3.8268f, 5e-5f);
  for (const auto& p : points) {
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 10.0f, 1e-4f);
  }
}

TEST(TestFrame, DropCenterMarksTheMiddleRegion) {
  TestFrameParams params;
  params.drop_center = true;
  auto frame = generate_test_frame(header(), params);
  ASSERT_TRUE(frame.ok());
  std::size_t dropped = 0;
  for (std::size_t n = 0; n < frame->points.size(); ++n) {
    const auto& p = frame->points[n];
    const std::size_t e = n / 720, a = n % 720;
    const bool inside = e >= 12 && e <= 19 && a >= 270 && a <= 449;
    SCOPED_TRACE(n);
    EXPECT_EQ(p.drop_reason, inside ? kDropReasonSyntheticDrop : kDropReasonValid);
    EXPECT_EQ(p.snr_linear, inside ? 0.0f : 10.0f);
    dropped += inside;
  }
  EXPECT_EQ(dropped, 1440u);
}

TEST(TestFrame, Sizes) {
  struct Case {
    std::size_t elevations, azimuths;
    bool ok;
    std::size_t points;
  };
  // An empty grid succeeds even with 1 << 30 elevations, while 4097 × 1 is refused with the
  // elevation error.
  const Case kCases[] = {
      {1, 1, true, 1},       {0, 720, true, 0},   {32, 0, true, 0},
      {4096, 1, true, 4096}, {4097, 1, false, 0}, {1u << 30, 0, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.elevations << "x" << c.azimuths);
    TestFrameParams params;
    params.elevations = c.elevations;
    params.azimuths = c.azimuths;
    auto frame = generate_test_frame(header(), params);
    ASSERT_EQ(frame.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(frame.error().text(), "Elevation must be less than 4096");
      continue;
    }
    EXPECT_EQ(frame->points.size(), c.points);
    EXPECT_EQ(frame->header, header());
  }
}

TEST(TestFrame, SinglePointSitsAtTheLowerLeftCorner) {
  TestFrameParams params;
  params.elevations = 1;
  params.azimuths = 1;
  auto frame = generate_test_frame(header(), params);
  ASSERT_TRUE(frame.ok());
  EXPECT_NEAR(frame->points[0].x, 6.5328f, 5e-5f);
  EXPECT_NEAR(frame->points[0].y, -6.5328f, 5e-5f);
  EXPECT_NEAR(frame->points[0].z, -3.8268f, 5e-5f);
}

TEST(TestFrame, HighestElevationIndexIs4095) {
  TestFrameParams params;
  params.elevations = 4096;
  params.azimuths = 2;
  auto frame = generate_test_frame(header(), params);
  ASSERT_TRUE(frame.ok());
  // The last point is azimuth 1, elevation 4095, so the highest elevation index stays below the
  // 4096 stride.
  EXPECT_EQ(frame->points.back().point_index, 1u * 4096u + 4095u);
}

TEST(TestFrame, AbsurdSizeThrowsBadAlloc) {
  TestFrameParams params;
  params.elevations = 4096;
  params.azimuths = std::size_t{1} << 62;
  // A grid this large is not reported as an error status; the allocation throws std::bad_alloc.
  EXPECT_THROW((void)generate_test_frame(header(), params), std::bad_alloc);
}

TEST(TestFrame, HeaderAndConfig) {
  auto frame = generate_test_frame(test_frame_header(5, -7, 9), TestFrameParams{}, "cfg");
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->config.full_config, "cfg");
  EXPECT_EQ(frame->header.device_id(), "EMU-001");
  EXPECT_EQ(frame->header.message_type, MessageType::OrluneFrame);
  EXPECT_EQ(frame->header.api_version, kApiVersion);
  EXPECT_EQ(frame->header.proto_version, kProtoVersion);
  EXPECT_EQ(frame->header.timestamp_seconds, 5);
  // The header fields are copied as given, so negative nanoseconds stay negative.
  EXPECT_EQ(frame->header.timestamp_nanoseconds, -7);
  EXPECT_EQ(frame->header.frame_index, 9u);
}

}  // namespace
}  // namespace orl
