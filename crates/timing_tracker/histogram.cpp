/*
 * Builds a histogram with fixed-width bins and records samples into it. create checks the bounds
 * and derives the bin count, then the private constructor allocates and zeroes the bins. record
 * updates the shared totals for every sample, then picks underflow, one bin or overflow.
 */
#include "crates/timing_tracker/histogram.h"

#include <utility>

namespace orl::timing {

Result<Histogram> Histogram::create(std::uint64_t min, std::uint64_t max, std::uint64_t bin_size) {
  if (bin_size == 0) return Error("Bin size must be positive");
  if (max <= min) return Error("Max must be greater than min");
  // ceil((max - min) / bin_size) without overflowing near 2^64.
  const std::uint64_t range = max - min;
  // Example: range 10 with bin size 3 gives 10 / 3 = 3, plus 1 for the remainder 1, so 4 bins.
  const std::uint64_t bins = range / bin_size + (range % bin_size != 0 ? 1 : 0);
  return Histogram(min, bin_size, static_cast<std::size_t>(bins));
}

Histogram::Histogram(std::uint64_t min, std::uint64_t bin_size, std::size_t bin_count)
    : bins_(new std::atomic<std::uint64_t>[bin_count]),
      bin_count_(bin_count),
      min_(min),
      bin_size_(bin_size) {
  for (std::size_t i = 0; i < bin_count_; ++i) bins_[i].store(0);
}

Histogram::Histogram(Histogram&& other) noexcept
    : bins_(std::move(other.bins_)),
      bin_count_(std::exchange(other.bin_count_, 0)),
      count_(other.count_.load()),
      min_value_(other.min_value_.load()),
      max_value_(other.max_value_.load()),
      sum_(other.sum_.load()),
      underflow_(other.underflow_.load()),
      overflow_(other.overflow_.load()),
      min_(other.min_),
      bin_size_(other.bin_size_) {}

void Histogram::record(std::uint64_t value) {
  count_.fetch_add(1);

  std::uint64_t seen = min_value_.load();
  // A failed exchange reloads `seen`, so the loop retries only while value is still below the
  // current minimum.
  while (value < seen && !min_value_.compare_exchange_weak(seen, value)) {
  }
  seen = max_value_.load();
  while (value > seen && !max_value_.compare_exchange_weak(seen, value)) {
  }

  sum_.fetch_add(value);  // unsigned: wraps modulo 2^64

  if (value < min_) {
    underflow_.fetch_add(1);
    return;
  }
  // Example: min 0, bin size 3, 4 bins: value 11 gives index 3, the last bin; value 12 gives 4 and
  // counts as overflow.
  const std::uint64_t index = (value - min_) / bin_size_;
  if (index < bin_count_) {
    bins_[index].fetch_add(1);
  } else {
    overflow_.fetch_add(1);
  }
}

}  // namespace orl::timing
