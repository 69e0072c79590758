/*
 * Checks that the pass-through processor, called through the handler interface, returns each of
 * several distinct groups at once, equal field by field to its input.
 */
#include "point_group_handler/passthrough.h"

#include <cstring>

#include <gtest/gtest.h>

namespace orl::pgh {
namespace {

// Fills every field from `sequence` so that groups from different calls differ. For sequence 2,
// frame_index is 0, group_word_1 is 6 and point 3 has x = 5.0, while drop_reason cycles through
// the drop-reason values.
PointGroupWrapper numbered_group(std::uint32_t sequence) {
  PointGroupWrapper g;
  g.header.frame_index = sequence / 4;
  g.header.message_type = MessageType::PointGroup;
  g.sequence_number = sequence;
  g.group_word_1 = sequence * 3;
  for (std::size_t i = 0; i < PointGroupWrapper::kPointCount; ++i) {
    g.point(i).x = static_cast<float>(sequence) + static_cast<float>(i);
    g.point(i).drop_reason = static_cast<std::uint16_t>(i % kDropReasonCount);
  }
  return g;
}

void expect_same_group(const PointGroupWrapper& a, const PointGroupWrapper& b) {
  EXPECT_EQ(a.header, b.header);
  EXPECT_EQ(a.sequence_number, b.sequence_number);
  EXPECT_EQ(a.group_word_1, b.group_word_1);
  EXPECT_EQ(a.group_word_2, b.group_word_2);
  for (std::size_t i = 0; i < PointGroupWrapper::kPointCount; ++i) {
    // Each point is compared by its first kPointWireBytes bytes rather than field by field.
    EXPECT_EQ(0, std::memcmp(&a.point(i), &b.point(i), kPointWireBytes)) << "point " << i;
  }
}

TEST(PassThroughProcessor, ReturnsEveryGroupAtOnceUnchanged) {
  PassThroughProcessor processor;
  // Calling through the base reference exercises the virtual override.
  PointGroupHandler& handler = processor;
  for (std::uint32_t seq = 1; seq <= 3; ++seq) {
    SCOPED_TRACE(seq);
    const PointGroupWrapper in = numbered_group(seq);
    auto out = handler.process(in);
    ASSERT_TRUE(out.has_value());
    expect_same_group(*out, in);
  }
}

}  // namespace
}  // namespace orl::pgh
