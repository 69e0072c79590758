/*
 * Tests TimingTracker through point_group_stream_config. They cover the bin counts of both
 * configurations, which histogram's error is reported, and that a disabled tracker stays
 * untouched. They also cover inter-arrival samples from consecutive instants, including
 * out-of-order and pre-start ones, and latency truncation and skipping.
 */
#include "crates/timing_tracker/timing_tracker.h"

#include <chrono>
#include <limits>

#include <gtest/gtest.h>

namespace orl::timing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Builds a tracker from the point-group configuration; creation is expected to succeed.
TimingTracker make(bool track_timing) {
  auto t = TimingTracker::create(point_group_stream_config(track_timing));
  EXPECT_TRUE(t.ok());
  return std::move(t).value();
}

TEST(TimingTracker, PointGroupStreamConfigurations) {
  struct Case {
    bool track_timing;
    std::size_t latency_bins;
    std::size_t inter_arrival_bins;
  };
  // Enabled: 5000 / 200 = 25 latency bins and 500 / 25 = 20 inter-arrival bins. Disabled: 50000 /
  // 100 = 500 and 1000 / 1 = 1000.
  const Case kCases[] = {{true, 25, 20}, {false, 500, 1000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.track_timing);
    TimingTracker t = make(c.track_timing);
    EXPECT_EQ(t.config().name, "PointsClient - PointGroup stream");
    EXPECT_EQ(t.config().enabled, c.track_timing);
    EXPECT_EQ(t.latency().bin_count(), c.latency_bins);
    EXPECT_EQ(t.inter_arrival().bin_count(), c.inter_arrival_bins);
    EXPECT_EQ(t.last_arrival_us(), 0u);
  }
}

TEST(TimingTracker, RejectedBoundsAreReportedLatencyFirst) {
  TimingTrackerConfig c = point_group_stream_config(true);
  c.latency_bin_size = 0;
  // Both histograms are now invalid; the latency one is built first, so its bin-size error is the
  // one returned.
  c.inter_arrival_max = 0;
  auto both_bad = TimingTracker::create(c);
  ASSERT_FALSE(both_bad.ok());
  EXPECT_EQ(both_bad.error().text(), "Bin size must be positive");
  // With latency repaired, the inter-arrival max of 0 is not above its min of 0.
  c.latency_bin_size = 1;
  auto inter_arrival_bad = TimingTracker::create(c);
  ASSERT_FALSE(inter_arrival_bad.ok());
  EXPECT_EQ(inter_arrival_bad.error().text(), "Max must be greater than min");
}

TEST(TimingTracker, DisabledTrackerRecordsNothing) {
  TimingTracker t = make(false);
  const auto now = std::chrono::system_clock::now();
  for (int i = 1; i <= 3; ++i) {
    // Arrivals 1000 us apart with a 1 ms latency would fill both histograms if the tracker were
    // enabled.
    t.record_arrival(now, t.start() + microseconds(1000 * i), now - milliseconds(1));
  }
  EXPECT_EQ(t.latency().count(), 0u);
  EXPECT_EQ(t.inter_arrival().count(), 0u);
  EXPECT_EQ(t.latency().min_value(), std::numeric_limits<std::uint64_t>::max());
  // record_arrival returns before the exchange, so no predecessor is stored either.
  EXPECT_EQ(t.last_arrival_us(), 0u);
}

TEST(TimingTracker, InterArrivalFromConsecutiveInstants) {
  TimingTracker t = make(true);
  const auto now = std::chrono::system_clock::now();
  // The third instant is earlier than the second, as two concurrent recorders could give.
  t.record_arrival(now, t.start() + microseconds(1000), now);
  EXPECT_EQ(t.inter_arrival().count(), 0u);
  EXPECT_EQ(t.last_arrival_us(), 1000u);
  t.record_arrival(now, t.start() + microseconds(1250), now);
  t.record_arrival(now, t.start() + microseconds(1240), now);
  // 1250 - 1000 = 250 falls in bin 250 / 25 = 10; 1240 is before 1250, so its sample is clamped to
  // 0 in bin 0.
  const Histogram& h = t.inter_arrival();
  EXPECT_EQ(h.count(), 2u);
  EXPECT_EQ(h.min_value(), 0u);
  EXPECT_EQ(h.max_value(), 250u);
  EXPECT_EQ(h.sum(), 250u);
  EXPECT_EQ(h.bin(0), 1u);   // 0
  EXPECT_EQ(h.bin(10), 1u);  // 250 in bins of 25
  EXPECT_EQ(t.last_arrival_us(), 1240u);
}

TEST(TimingTracker, InstantAtOrBeforeStartCountsAsZero) {
  TimingTracker t = make(true);
  const auto now = std::chrono::system_clock::now();
  // An instant before start truncates to 0 us, which reads the same as no arrival yet.
  t.record_arrival(now, t.start() - microseconds(5), now);
  EXPECT_EQ(t.last_arrival_us(), 0u);
  // With no predecessor recorded, the next arrival again gives no sample.
  t.record_arrival(now, t.start() + microseconds(40), now);
  EXPECT_EQ(t.inter_arrival().count(), 0u);
  // Only 40 is stored as a predecessor, so 90 gives the single sample 50.
  t.record_arrival(now, t.start() + microseconds(90), now);
  EXPECT_EQ(t.inter_arrival().sum(), 50u);
}

TEST(TimingTracker, LatencyIsArrivalMinusMessageTime) {
  struct Case {
    const char* name;
    nanoseconds message_before_arrival;
    bool sampled;
    std::uint64_t micros;
  };
  // 999 ns is under a microsecond and truncates to 0, and 2'000'123'999 ns truncates to 2'000'123
  // us. A message time 3 ms after the arrival gives no latency sample.
  const Case kCases[] = {
      {"same time", nanoseconds(0), true, 0},
      {"sub-microsecond truncates", nanoseconds(999), true, 0},
      {"whole seconds and a remainder", nanoseconds(2'000'123'999), true, 2'000'123},
      {"message 3 ms after arrival", -nanoseconds(3'000'000), false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TimingTracker t = make(true);
    // A fixed wall time keeps the expected values independent of the clock. Any system_clock tick
    // of 1 us or finer leaves the truncated microseconds unchanged.
    const auto arrival = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const auto message = arrival - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       c.message_before_arrival);
    t.record_arrival(arrival, t.start() + microseconds(100), message);
    // Two arrivals 200 us apart give two latency samples when sampled and exactly one
    // inter-arrival sample.
    t.record_arrival(arrival, t.start() + microseconds(300), message);
    EXPECT_EQ(t.latency().count(), c.sampled ? 2u : 0u);
    if (c.sampled) {
      EXPECT_EQ(t.latency().min_value(), c.micros);
      EXPECT_EQ(t.latency().max_value(), c.micros);
    }
    // The inter-arrival sample is taken either way.
    EXPECT_EQ(t.inter_arrival().count(), 1u);
    EXPECT_EQ(t.inter_arrival().sum(), 200u);
  }
}

}  // namespace
}  // namespace orl::timing
