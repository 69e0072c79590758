// Spans and instants of the monotonic clock that saturate instead of overflowing: a wait
// computed from a tiny rate or a huge time limit is the longest the clock can count, never one
// that wrapped around to none or to the past.
#pragma once

#include <chrono>
#include <cstdint>

namespace orl {

using SteadyClock = std::chrono::steady_clock;

// `ns` nanoseconds (at least 0, possibly infinite) as a clock span; at or past the longest the
// clock counts, that longest.
inline SteadyClock::duration saturating_duration_ns(double ns) {
  constexpr auto kLongest =
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::duration::max());
  if (ns >= static_cast<double>(kLongest.count())) return SteadyClock::duration::max();
  return std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(ns)));
}

// `from` + `span` (at least 0), or the clock's last instant when that lies past it.
inline SteadyClock::time_point saturating_add(SteadyClock::time_point from,
                                              SteadyClock::duration span) {
  return span < SteadyClock::time_point::max() - from ? from + span
                                                      : SteadyClock::time_point::max();
}

}  // namespace orl
