// A lock-free histogram of unsigned 64-bit samples (microseconds in this library).
//
// Bin i counts the samples v with min + i * bin_size <= v < min + (i + 1) * bin_size; there are
// ceil((max - min) / bin_size) bins, so with a range that does not divide evenly the last bin
// reaches up to min + bins * bin_size - 1. Samples below min count in `underflow`, samples past
// the last bin in `overflow`; every sample counts in `count`, `min_value`, `max_value` and `sum`
// (which wraps modulo 2^64).
//
// `record` may run on several threads at once: each counter is changed by its own sequentially
// consistent atomic read-modify-write (the minimum and maximum by compare-and-swap loops), so
// recording takes no lock and never blocks. The counters of one sample are not updated as a
// unit: a concurrent reader may see `count` raised before the bin. The bin storage is allocated
// once, at construction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/result.h"

namespace orl::timing {

class Histogram {
 public:
  // Fails with "Bin size must be positive" when bin_size is 0 (checked first), and with
  // "Max must be greater than min" when max <= min.
  static Result<Histogram> create(std::uint64_t min, std::uint64_t max, std::uint64_t bin_size);

  // Moving is for handing a new histogram to its owner; it must not race with `record`.
  Histogram(Histogram&& other) noexcept;
  Histogram& operator=(Histogram&&) = delete;
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  // Adds one sample. Thread-safe, lock-free, allocation-free.
  void record(std::uint64_t value);

  std::size_t bin_count() const { return bin_count_; }
  std::uint64_t bin(std::size_t i) const { return bins_[i].load(); }
  std::uint64_t count() const { return count_.load(); }
  std::uint64_t min_value() const { return min_value_.load(); }
  std::uint64_t max_value() const { return max_value_.load(); }
  std::uint64_t sum() const { return sum_.load(); }
  std::uint64_t underflow() const { return underflow_.load(); }
  std::uint64_t overflow() const { return overflow_.load(); }
  std::uint64_t min() const { return min_; }
  std::uint64_t bin_size() const { return bin_size_; }

 private:
  Histogram(std::uint64_t min, std::uint64_t bin_size, std::size_t bin_count);

  std::unique_ptr<std::atomic<std::uint64_t>[]> bins_;
  std::size_t bin_count_;
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> min_value_{std::numeric_limits<std::uint64_t>::max()};
  std::atomic<std::uint64_t> max_value_{0};
  std::atomic<std::uint64_t> sum_{0};
  std::atomic<std::uint64_t> underflow_{0};
  std::atomic<std::uint64_t> overflow_{0};
  std::uint64_t min_;
  std::uint64_t bin_size_;
};

}  // namespace orl::timing
