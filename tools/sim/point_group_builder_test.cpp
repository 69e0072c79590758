/*
 * Checks the builder against the library's reader: a spec with chosen header fields is built into
 * bytes, decoded by PointGroupWrapper, and every field and point is compared with what was asked.
 */
#include "tools/sim/point_group_builder.h"

#include <cmath>

#include <gtest/gtest.h>

namespace orl::sim {
namespace {

TEST(PointGroupBuilder, BuildsWhatTheLibraryDecodes) {
  GroupSpec spec;
  spec.frame_index = 77;
  // The largest 32-bit sequence number, so a narrowing on the way would show.
  spec.sequence_number = 4294967295u;
  spec.proto_version.minor = 3;
  spec.timestamp_seconds = 1700000000;
  spec.timestamp_nanoseconds = 5;
  spec.drop_reason = 16;
  auto bytes = build_point_group(spec);
  EXPECT_EQ(bytes.size(), 1976u);

  PointGroupWrapper group;
  ASSERT_TRUE(group.update_from_buffer(bytes).ok());
  EXPECT_EQ(group.header.frame_index, 77u);
  EXPECT_EQ(group.header.message_type, MessageType::PointGroup);
  EXPECT_EQ(group.sequence_number, 4294967295u);
  // Only the minor part is set; the major and patch parts come from kProtoVersion.
  EXPECT_EQ(group.header.proto_version.to_string(), "0.3.2");
  EXPECT_EQ(group.header.timestamp_seconds, 1700000000);
  EXPECT_EQ(group.header.timestamp_nanoseconds, 5);
  for (std::size_t i = 0; i < PointGroupWrapper::kPointCount; ++i) {
    EXPECT_EQ(group.point(i).drop_reason, 16);
    // Each point's distance from the origin is the default range of 10, whatever its direction.
    EXPECT_NEAR(std::sqrt(group.point(i).x * group.point(i).x + group.point(i).y * group.point(i).y +
                          group.point(i).z * group.point(i).z),
                10.0f, 1e-4f);
  }
}

}  // namespace
}  // namespace orl::sim
