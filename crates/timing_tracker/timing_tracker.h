// Arrival-time statistics of a point stream: two lock-free histograms, in microseconds.
//
//   latency        arrival wall-clock time minus the message's own time stamp
//   inter_arrival  time between two consecutive arrivals, on the monotonic clock
//
// A points client creates one tracker, holds it in shared ownership with its receiver task and
// records every accepted point group from that task. The statistics stay in memory for the
// life of the tracker; nothing in the library reads them back. A disabled tracker still
// allocates its bins but records nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "crates/timing_tracker/histogram.h"

namespace orl::timing {

struct TimingTrackerConfig {
  std::string name;
  std::uint64_t latency_min = 0;
  std::uint64_t latency_max = 0;
  std::uint64_t latency_bin_size = 0;
  std::uint64_t inter_arrival_min = 0;
  std::uint64_t inter_arrival_max = 0;
  std::uint64_t inter_arrival_bin_size = 0;
  bool enabled = false;
};

// The configuration a points client builds for its point-group stream: fine bins over short
// ranges and recording on when timing statistics are asked for (`track_timing`); otherwise
// wider bounds, recording off.
TimingTrackerConfig point_group_stream_config(bool track_timing);

class TimingTracker {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using Instant = std::chrono::steady_clock::time_point;

  // Builds the latency histogram, then the inter-arrival histogram (the first rejected bound
  // pair is the error), and reads the monotonic clock as the start instant.
  static Result<TimingTracker> create(TimingTrackerConfig config);

  // Moving is for handing a new tracker to its owners; it must not race with record_arrival.
  TimingTracker(TimingTracker&& other) noexcept;
  TimingTracker& operator=(TimingTracker&&) = delete;
  TimingTracker(const TimingTracker&) = delete;
  TimingTracker& operator=(const TimingTracker&) = delete;

  // Records one arrival, when enabled: the latency arrival_time - message_time unless the
  // message time is later, and the time since the previous arrival instant unless this is the
  // first. All three times are read by the caller. Lock-free and allocation-free; safe to call
  // from several threads at once.
  void record_arrival(WallTime arrival_time, Instant arrival_instant, WallTime message_time);

  const TimingTrackerConfig& config() const { return config_; }
  const Histogram& latency() const { return latency_; }
  const Histogram& inter_arrival() const { return inter_arrival_; }
  Instant start() const { return start_; }
  // Microseconds from start() to the previous arrival; 0 before the first.
  std::uint64_t last_arrival_us() const { return last_arrival_us_.load(); }

 private:
  TimingTracker(TimingTrackerConfig config, Histogram latency, Histogram inter_arrival);

  TimingTrackerConfig config_;
  Histogram latency_;
  Histogram inter_arrival_;
  Instant start_;
  std::atomic<std::uint64_t> last_arrival_us_{0};
};

}  // namespace orl::timing
