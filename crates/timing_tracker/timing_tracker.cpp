#include "crates/timing_tracker/timing_tracker.h"

#include <utility>

namespace orl::timing {

namespace {

// Whole microseconds (truncated) from `earlier` to `later`, or 0 when `later` is not after
// `earlier`. The difference is taken on unsigned nanosecond counts, which stays exact for any
// two representable times even where the signed difference would overflow.
template <typename TimePoint>
std::uint64_t micros_between(TimePoint earlier, TimePoint later) {
  if (!(later > earlier)) return 0;
  const auto a = std::chrono::duration_cast<std::chrono::nanoseconds>(earlier.time_since_epoch());
  const auto b = std::chrono::duration_cast<std::chrono::nanoseconds>(later.time_since_epoch());
  const std::uint64_t nanos =
      static_cast<std::uint64_t>(b.count()) - static_cast<std::uint64_t>(a.count());
  return nanos / 1000;
}

}  // namespace

TimingTrackerConfig point_group_stream_config(bool track_timing) {
  TimingTrackerConfig c;
  c.name = "PointsClient - PointGroup stream";
  if (track_timing) {
    c.latency_min = 0;
    c.latency_max = 5000;
    c.latency_bin_size = 200;
    c.inter_arrival_min = 0;
    c.inter_arrival_max = 500;
    c.inter_arrival_bin_size = 25;
  } else {
    c.latency_min = 0;
    c.latency_max = 50000;
    c.latency_bin_size = 100;
    c.inter_arrival_min = 0;
    c.inter_arrival_max = 1000;
    c.inter_arrival_bin_size = 1;
  }
  c.enabled = track_timing;
  return c;
}

Result<TimingTracker> TimingTracker::create(TimingTrackerConfig config) {
  ORL_ASSIGN_OR_RETURN(Histogram latency,
                       Histogram::create(config.latency_min, config.latency_max,
                                         config.latency_bin_size));
  ORL_ASSIGN_OR_RETURN(Histogram inter_arrival,
                       Histogram::create(config.inter_arrival_min, config.inter_arrival_max,
                                         config.inter_arrival_bin_size));
  return TimingTracker(std::move(config), std::move(latency), std::move(inter_arrival));
}

TimingTracker::TimingTracker(TimingTrackerConfig config, Histogram latency,
                             Histogram inter_arrival)
    : config_(std::move(config)),
      latency_(std::move(latency)),
      inter_arrival_(std::move(inter_arrival)),
      start_(std::chrono::steady_clock::now()) {}

TimingTracker::TimingTracker(TimingTracker&& other) noexcept
    : config_(std::move(other.config_)),
      latency_(std::move(other.latency_)),
      inter_arrival_(std::move(other.inter_arrival_)),
      start_(other.start_),
      last_arrival_us_(other.last_arrival_us_.load()) {}

void TimingTracker::record_arrival(WallTime arrival_time, Instant arrival_instant,
                                   WallTime message_time) {
  if (!config_.enabled) return;

  if (arrival_time >= message_time) latency_.record(micros_between(message_time, arrival_time));

  // 0 in last_arrival_us_ means "no arrival yet"; an arrival exactly at the start instant also
  // reads 0 and is then not used as a predecessor.
  const std::uint64_t now_us = micros_between(start_, arrival_instant);
  const std::uint64_t prev = last_arrival_us_.exchange(now_us);
  if (prev != 0) inter_arrival_.record(now_us >= prev ? now_us - prev : 0);
}

}  // namespace orl::timing
