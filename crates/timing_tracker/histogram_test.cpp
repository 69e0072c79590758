/*
 * Unit tests for Histogram. They cover rejected bounds and the order of those checks, and the bin
 * count for even and uneven ranges up to 2^64 - 1. They also cover the empty starting state, where
 * single samples land, how min, max and the wrapping sum change, and that concurrent records lose
 * no counts.
 */
#include "crates/timing_tracker/histogram.h"

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orl::timing {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Unwraps a histogram for tests that need a valid one; a failed create reports its error text.
Histogram make(std::uint64_t min, std::uint64_t max, std::uint64_t bin_size) {
  auto h = Histogram::create(min, max, bin_size);
  EXPECT_TRUE(h.ok()) << (h.ok() ? "" : h.error().text());
  return std::move(h).value();
}

TEST(Histogram, RejectsBadBoundsBinSizeFirst) {
  struct Case {
    std::uint64_t min, max, bin_size;
    const char* error;
  };
  // The last case breaks both rules and must report the bin-size error, because create checks
  // bin_size first.
  const Case kCases[] = {
      {0, 10, 0, "Bin size must be positive"},
      {5, 5, 1, "Max must be greater than min"},
      {6, 5, 1, "Max must be greater than min"},
      {5, 5, 0, "Bin size must be positive"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.min << ", " << c.max << ", " << c.bin_size);
    auto h = Histogram::create(c.min, c.max, c.bin_size);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().text(), c.error);
  }
}

TEST(Histogram, BinCountIsTheCeilingOfRangeOverBinSize) {
  struct Case {
    std::uint64_t min, max, bin_size, bins;
  };
  // Example: min 1, max 2^64 - 1 and bin size 2^63 - 1 give a range of 2^64 - 2, exactly two bins
  // with no remainder. {0, 1, 1000} shows that a range smaller than one bin still gets one bin.
  const Case kCases[] = {
      {0, 5000, 200, 25},  {0, 500, 25, 20},   {0, 50000, 100, 500}, {0, 1000, 1, 1000},
      {0, 10, 3, 4},       {100, 200, 10, 10}, {0, 1, 1000, 1},
      // Near the top of the range the ceiling must not wrap.
      {0, kU64Max, kU64Max, 1}, {1, kU64Max, kU64Max / 2, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.min << ", " << c.max << ", " << c.bin_size);
    auto h = Histogram::create(c.min, c.max, c.bin_size);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->bin_count(), c.bins);
  }
}

// min_value starts at the largest value and max_value at 0, so the first sample replaces both.
TEST(Histogram, FreshHistogramIsEmpty) {
  Histogram h = make(0, 5000, 200);
  EXPECT_EQ(h.count(), 0u);
  EXPECT_EQ(h.min_value(), kU64Max);
  EXPECT_EQ(h.max_value(), 0u);
  EXPECT_EQ(h.sum(), 0u);
  EXPECT_EQ(h.underflow(), 0u);
  EXPECT_EQ(h.overflow(), 0u);
  for (std::size_t i = 0; i < h.bin_count(); ++i) EXPECT_EQ(h.bin(i), 0u);
}

// Where one sample goes. kOverflow and kUnderflow stand for the two outside counters.
constexpr std::size_t kUnderflow = 1000000;
// Both sentinels exceed every bin count used below, so they never equal a real bin index in the
// loop over bins.
constexpr std::size_t kOverflow = 1000001;

TEST(Histogram, RecordsEachSampleIntoItsBin) {
  struct Case {
    std::uint64_t min, max, bin_size, value;
    std::size_t where;
  };
  // Edges: with [0, 5000) by 200 the last bin is 4800..4999, so 5000 overflows. With [0, 10) by 3
  // the fourth bin spans 9..11, so 11 lands in bin 3 and 12 overflows.
  const Case kCases[] = {
      {0, 5000, 200, 0, 0},       {0, 5000, 200, 199, 0},     {0, 5000, 200, 200, 1},
      {0, 5000, 200, 4999, 24},   {0, 5000, 200, 5000, kOverflow},
      {100, 200, 10, 50, kUnderflow}, {100, 200, 10, 99, kUnderflow}, {100, 200, 10, 100, 0},
      {0, 10, 3, 11, 3},          {0, 10, 3, 12, kOverflow},
      {0, 5000, 200, kU64Max, kOverflow},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "[" << c.min << ", " << c.max << ") by " << c.bin_size
                                    << ", value " << c.value);
    Histogram h = make(c.min, c.max, c.bin_size);
    h.record(c.value);
    EXPECT_EQ(h.count(), 1u);
    EXPECT_EQ(h.min_value(), c.value);
    EXPECT_EQ(h.max_value(), c.value);
    EXPECT_EQ(h.sum(), c.value);
    EXPECT_EQ(h.underflow(), c.where == kUnderflow ? 1u : 0u);
    EXPECT_EQ(h.overflow(), c.where == kOverflow ? 1u : 0u);
    for (std::size_t i = 0; i < h.bin_count(); ++i) {
      EXPECT_EQ(h.bin(i), i == c.where ? 1u : 0u) << "bin " << i;
    }
  }
}

TEST(Histogram, TracksMinMaxAndWrappingSum) {
  Histogram h = make(0, 5000, 200);
  h.record(300);
  h.record(kU64Max);
  h.record(2);
  h.record(300);
  EXPECT_EQ(h.count(), 4u);
  EXPECT_EQ(h.min_value(), 2u);
  EXPECT_EQ(h.max_value(), kU64Max);
  EXPECT_EQ(h.sum(), 300u + 2u + 300u - 1u);  // kU64Max adds -1 modulo 2^64
  // Both 300s fall in bin 1 (200..399), 2 falls in bin 0, and the maximum value overflows.
  EXPECT_EQ(h.bin(0), 1u);
  EXPECT_EQ(h.bin(1), 2u);
  EXPECT_EQ(h.overflow(), 1u);
}

TEST(Histogram, ConcurrentRecordsAreAllCounted) {
  Histogram h = make(0, 100, 10);
  constexpr int kThreads = 4;
  constexpr std::uint64_t kPerThread = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&h, t] {
      const auto base = static_cast<std::uint64_t>(t) * 1000;
      // Thread t records t * 1000 + 0..119. Only thread 0 reaches the [0, 100) bins; its values
      // 100..119 and every value of the other threads overflow, and thread 3 gives the maximum
      // 3119.
      for (std::uint64_t i = 0; i < kPerThread; ++i) h.record(base + i % 120);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(h.count(), kThreads * kPerThread);
  std::uint64_t binned = h.underflow() + h.overflow();
  for (std::size_t i = 0; i < h.bin_count(); ++i) binned += h.bin(i);
  // Underflow, overflow and the bins together must equal count, so no increment was lost between
  // threads.
  EXPECT_EQ(binned, h.count());
  EXPECT_EQ(h.min_value(), 0u);
  EXPECT_EQ(h.max_value(), 3000u + 119u);
}

}  // namespace
}  // namespace orl::timing
