/*
 * Checks FrameAssembler without a socket, feeding it datagrams built from GroupSpec values and
 * reading back the SharedFrameState it publishes into. A Harness pairs a fresh shared state with
 * an assembler whose processor is either the pass-through or the single-point noise filter, and
 * passes no timing tracker. No test takes a frame, so frames_since_read serves as the count of
 * publishes and the slot holds the last frame published. The expected point counts take each built
 * group as 32 points, so n groups of one frame make 32n.
 */
#include "crates/points_client/frame_assembler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "crates/spn/spn.h"
#include "point_group_handler/passthrough.h"
#include "tools/sim/point_group_builder.h"

namespace orl::points {
namespace {

struct Harness {
  // The tracker is passed as null; options left at their defaults filter points, stamp frames from
  // the wall clock and keep the library's readable-frame limit.
  explicit Harness(bool noise_filter = false, AssemblerOptions options = {})
      : shared(std::make_shared<SharedFrameState>()),
        assembler(noise_filter ? std::unique_ptr<pgh::PointGroupHandler>(
                                     std::make_unique<spn::SinglePointNoiseFilter>())
                               : std::make_unique<pgh::PassThroughProcessor>(),
                  options, shared, nullptr) {}

  void feed(const sim::GroupSpec& spec) { assembler.handle_datagram(sim::build_point_group(spec)); }
  // Every other spec field keeps its default, so groups fed this way differ only in frame index
  // and sequence number.
  void feed(std::uint32_t frame, std::uint32_t sequence) {
    sim::GroupSpec spec;
    spec.frame_index = frame;
    spec.sequence_number = sequence;
    feed(spec);
  }
  // Read under frames_since_read_mutex as the client reads it; with nothing taken, it is the
  // number of frames published so far.
  std::uint64_t published() {
    std::lock_guard<std::mutex> lock(shared->frames_since_read_mutex);
    return shared->frames_since_read;
  }
  // The frame in the slot; fails the test when there is none.
  const OrluneFrameWrapper& slot() {
    EXPECT_TRUE(shared->latest.has_value());
    // Returned when the slot is empty, so the expectations that follow fail instead of reading
    // through an empty optional.
    static const OrluneFrameWrapper kNone;
    return shared->latest ? shared->latest->frame : kNone;
  }

  std::shared_ptr<SharedFrameState> shared;
  FrameAssembler assembler;
};

TEST(FrameAssembler, CountsForwardGapsWithUnsignedWrap) {
  struct Case {
    std::vector<std::uint32_t> sequence;
    std::uint64_t lost;
  };
  // A forward step of d counts d - 1 lost groups while d is at most 2^31. For example, 11 to 15
  // loses 3 and 0 to 2147483648 loses 2147483647, while 0 to 2147483649 counts as a step back and
  // loses nothing.
  const Case kCases[] = {
      {{10, 11, 15}, 3},
      {{10, 10}, 0},
      {{10, 9}, 0},
      {{4294967295u, 0}, 0},
      {{4294967295u, 2}, 2},
      {{4294967290u, 5}, 0},
      {{1, 3, 2, 5}, 1 + 2},
      // A group that arrives late across the wrap is a step back, however it compares; the
      // group after it then counts the one number it skipped, as 5, 7, 6, 8 would.
      {{4294967294u, 0, 4294967295u, 1}, 1},
      {{0, 2147483648u}, 2147483647u},
      {{0, 2147483649u}, 0},
      {{4294967295u, 2147483647u}, 2147483647u},
      {{4294967295u, 2147483648u}, 0},
      {{7}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.sequence));
    Harness h;
    for (auto s : c.sequence) h.feed(1, s);
    EXPECT_EQ(h.shared->dropped_point_groups.load(), c.lost);
    // Every group counts as processed, duplicates and steps back included.
    EXPECT_EQ(h.shared->processed_point_groups.load(), c.sequence.size());
  }
}

TEST(FrameAssembler, FrameStopsGrowingAtItsLimit) {
  // 80 points: two whole groups of 32 fit, a third would pass the limit. Groups that would
  // pass it are left out and counted as dropped; the next frame starts with room again.
  struct Case {
    bool filter_points;
    std::uint16_t drop_reason;  // of the flood's points
    std::size_t published_points;
    std::uint64_t dropped_groups;
  };
  const Case kCases[] = {
      {false, kDropReasonValid, 64, 3},
      {true, kDropReasonValid, 64, 3},
      // Groups without a valid point add nothing and never reach the limit.
      {true, 16, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.filter_points << " " << c.drop_reason);
    AssemblerOptions options;
    options.filter_points = c.filter_points;
    options.max_frame_points = 80;
    Harness h(false, options);
    std::uint32_t sequence = 0;
    // The frame whose beginning is not seen is held to the same limit.
    for (int i = 0; i < 4; ++i) h.feed(1, sequence++);
    const std::uint64_t dropped_before_flood = h.shared->dropped_point_groups.load();
    // Frame 1's first two groups make 64 points; the third and fourth would each make 96, so both
    // are dropped before the flood.
    EXPECT_EQ(dropped_before_flood, 2u);
    for (int i = 0; i < 5; ++i) {
      sim::GroupSpec spec;
      spec.frame_index = 2;
      spec.sequence_number = sequence++;
      spec.drop_reason = c.drop_reason;
      h.feed(spec);
    }
    // The change to index 3 publishes frame 2 and opens frame 3 with this group.
    h.feed(3, sequence++);
    ASSERT_EQ(h.published(), 1u);
    EXPECT_EQ(h.slot().points.size(), c.published_points);
    EXPECT_EQ(h.shared->dropped_point_groups.load() - dropped_before_flood, c.dropped_groups);
    // The processed count equals the number of groups fed, so a group left out at the limit counts
    // as processed and as dropped.
    EXPECT_EQ(h.shared->processed_point_groups.load(), sequence);
    // Frame 3 has room again: its first group was taken, the next two fill it.
    h.feed(3, sequence++);
    EXPECT_EQ(h.shared->dropped_point_groups.load() - dropped_before_flood, c.dropped_groups);
  }
}

TEST(FrameAssembler, DatagramsThatAreNotPointGroupsChangeNothing) {
  sim::GroupSpec frame_type;
  frame_type.message_type = MessageType::OrluneFrame;
  frame_type.sequence_number = 100;
  auto group = sim::build_point_group(frame_type);
  // An empty datagram, 64 filler bytes, a point group cut to its first 100 bytes and a whole
  // message whose type is OrluneFrame.
  const std::vector<std::vector<std::uint8_t>> kDatagrams = {
      {},
      std::vector<std::uint8_t>(64, 0xab),
      std::vector<std::uint8_t>(group.begin(), group.begin() + 100),
      group};
  Harness h;
  h.feed(1, 1);
  for (const auto& d : kDatagrams) h.assembler.handle_datagram(d);
  // Had the frame-type message's sequence 100 been counted, 1 to 100 would have lost 98 groups;
  // dropped stays 0 because 2 follows 1 directly.
  h.feed(1, 2);
  EXPECT_EQ(h.shared->processed_point_groups.load(), 2u);
  EXPECT_EQ(h.shared->dropped_point_groups.load(), 0u);
}

TEST(FrameAssembler, FirstFrameIsDiscarded) {
  Harness h;
  const std::uint32_t kFrames[] = {7, 7, 8, 8};
  std::uint32_t seq = 0;
  for (auto f : kFrames) h.feed(f, seq++);
  EXPECT_FALSE(h.shared->latest.has_value());
  // Index 9 publishes frame 8, the first whose beginning was seen; the groups of 7 went into the
  // frame that is discarded.
  h.feed(9, seq++);
  ASSERT_EQ(h.published(), 1u);
  const auto& frame = h.slot();
  EXPECT_EQ(frame.header.frame_index, 8u);
  EXPECT_EQ(frame.points.size(), 64u);
  EXPECT_FALSE(h.shared->latest->read);
  // Every frame the client builds.
  EXPECT_TRUE(frame.config.full_config.empty());
  EXPECT_EQ(frame.header.message_type, MessageType::OrluneFrame);
  EXPECT_EQ(frame.header.api_version, kApiVersion);
  EXPECT_EQ(frame.header.proto_version, kProtoVersion);
  EXPECT_EQ(frame.header.device_number, 1u);
  EXPECT_EQ(frame.header.device_type, -1);
  EXPECT_EQ(frame.header.firmware_version.major, 1u);
}

TEST(FrameAssembler, EveryChangeOfIndexIsABoundary) {
  struct Case {
    std::vector<std::uint32_t> frames;
    std::uint64_t published;
    std::uint32_t slot_index;
    std::size_t slot_points;
  };
  // In {8, 9, 9, 8, 9} the second 8 publishes 9 with 64 points and the last 9 publishes 8 with 32;
  // nothing was taken, so published reaches 2. The last case shows that any change of index is a
  // boundary, not only an increase.
  const Case kCases[] = {
      {{8, 9, 8}, 1, 9, 32},
      {{8, 9, 9, 8, 9}, 2, 8, 32},
      {{5, 4, 4, 4, 3}, 1, 4, 96},
      {{0, 4294967295u, 0}, 1, 4294967295u, 32},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.frames));
    Harness h;
    std::uint32_t seq = 0;
    for (auto f : c.frames) h.feed(f, seq++);
    EXPECT_EQ(h.published(), c.published);
    EXPECT_EQ(h.slot().header.frame_index, c.slot_index);
    EXPECT_EQ(h.slot().points.size(), c.slot_points);
  }
}

TEST(FrameAssembler, FilterPointsKeepsOnlyValidPoints) {
  struct Case {
    bool filter_points;
    std::uint16_t drop_reason;
    std::size_t points;
  };
  const Case kCases[] = {
      {true, kDropReasonValid, 32}, {true, kDropReasonNoise, 0},
      {false, kDropReasonNoise, 32}, {false, kDropReasonValid, 32}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.filter_points << " " << c.drop_reason);
    // Aggregate order sets filter_points, then use_msg_stamps; max_frame_points keeps its default.
    Harness h(false, AssemblerOptions{c.filter_points, false});
    sim::GroupSpec spec;
    spec.frame_index = 1;
    h.feed(spec);
    spec.frame_index = 2;  // opens a frame even when no point survives
    spec.drop_reason = c.drop_reason;
    spec.sequence_number = 1;
    h.feed(spec);
    spec.frame_index = 3;
    spec.drop_reason = kDropReasonValid;
    spec.sequence_number = 2;
    h.feed(spec);
    ASSERT_EQ(h.published(), 1u);
    EXPECT_EQ(h.slot().header.frame_index, 2u);
    EXPECT_EQ(h.slot().points.size(), c.points);
  }
}

TEST(FrameAssembler, NoiseFilterDelaysByOneGroupAndStampsFromTheDecodedGroup) {
  Harness h(true, AssemblerOptions{true, true});
  struct Step {
    std::uint32_t frame;
    std::int64_t seconds;
  };
  // Each feed lets the previous group out of the filter, so only the sixth feed, releasing 9 at
  // 104, publishes frame 8 with its two groups.
  const Step kSteps[] = {{7, 100}, {7, 101}, {8, 102}, {8, 103}, {9, 104}};
  std::uint32_t seq = 0;
  for (const auto& s : kSteps) {
    sim::GroupSpec spec;
    spec.frame_index = s.frame;
    spec.sequence_number = seq++;
    spec.timestamp_seconds = s.seconds;
    spec.timestamp_nanoseconds = 5;
    h.feed(spec);
  }
  // The group of index 9 is still held by the filter.
  EXPECT_FALSE(h.shared->latest.has_value());
  sim::GroupSpec next;
  next.frame_index = 9;
  next.sequence_number = seq++;
  next.timestamp_seconds = 105;
  h.feed(next);
  ASSERT_EQ(h.published(), 1u);
  EXPECT_EQ(h.slot().header.frame_index, 8u);
  EXPECT_EQ(h.slot().points.size(), 64u);
  // The frame opened when the first group of 8 came out of the filter, in the pass that
  // decoded the second group of 8.
  EXPECT_EQ(h.slot().header.timestamp_seconds, 103);
  EXPECT_EQ(h.slot().header.timestamp_nanoseconds, 5);
}

TEST(FrameAssembler, WallClockStampWhenNotUsingMessageStamps) {
  Harness h;
  h.feed(1, 0);
  const auto before = std::chrono::system_clock::now();
  h.feed(2, 1);
  const auto after = std::chrono::system_clock::now();
  h.feed(3, 2);
  const auto& header = h.slot().header;
  const auto stamp = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(header.timestamp_seconds) +
          std::chrono::nanoseconds(header.timestamp_nanoseconds)));
  // time_point_cast truncates before to its whole second, so a stamp anywhere in that second
  // passes the lower bound.
  EXPECT_GE(stamp, std::chrono::time_point_cast<std::chrono::seconds>(before));
  EXPECT_LE(stamp, after);
}

TEST(FrameAssembler, NormalizesStampNanoseconds) {
  struct Case {
    std::int64_t seconds;
    std::int32_t nanoseconds;
    NormalizedStamp expected;
  };
  // Whole seconds carry out of the nanoseconds: 1500000000 ns adds 1 s to 10 and leaves 500000000,
  // 2000000000 ns takes -5 to -3, and at INT64_MAX the seconds saturate while the nanoseconds
  // still come out as 0.
  const Case kCases[] = {
      {10, 999'999'999, {10, 999'999'999}},
      {10, 1'500'000'000, {11, 500'000'000}},
      {10, -1, {14, 294'967'295}},  // 4294967295 ns read as unsigned
      {-5, 2'000'000'000, {-3, 0}},
      {INT64_MAX, 1'000'000'000, {INT64_MAX, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << " " << c.nanoseconds);
    auto s = normalize_stamp(c.seconds, c.nanoseconds);
    EXPECT_EQ(s.seconds, c.expected.seconds);
    EXPECT_EQ(s.nanoseconds, c.expected.nanoseconds);
  }
}

TEST(FrameAssembler, ReusesTheReplacedFrameWithoutLeakingItsContent) {
  Harness h;
  std::uint32_t seq = 0;
  for (std::uint32_t f : {1u, 2u, 2u, 2u, 3u, 4u}) h.feed(f, seq++);
  // 2 (three groups) was replaced by 3 (one group) unread.
  EXPECT_EQ(h.published(), 2u);
  EXPECT_EQ(h.slot().header.frame_index, 3u);
  EXPECT_EQ(h.slot().points.size(), 32u);
  // Frame 4 must come out with only its own 32 points, although a frame of 96 points was built
  // earlier in the same run.
  h.feed(5, seq++);
  EXPECT_EQ(h.slot().header.frame_index, 4u);
  EXPECT_EQ(h.slot().points.size(), 32u);
}

}  // namespace
}  // namespace orl::points
