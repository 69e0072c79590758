/*
 * Checks c_byte_count against a table of counts on both sides of the int32_t limit: each count
 * must come back unchanged or as the failure value.
 */
#include "base/c_result.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace orl {
namespace {

TEST(CByteCount, RefusesCountsAnInt32CannotHold) {
  // A negative failure value, distinct from every count that should pass through.
  constexpr std::int32_t kFailure = -7;
  constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::size_t bytes;
    std::int32_t expected;
  };
  // Every count above kMax must give kFailure, even where the cast would land on 0 or a small
  // positive count.
  const Case kCases[] = {
      {0, 0},
      {1, 1},
      {65'507, 65'507},
      {kMax, std::numeric_limits<std::int32_t>::max()},
      {kMax + 1, kFailure},                    // 2 GiB: would read as INT32_MIN
      {0xFFFF'FFFFu, kFailure},                // would read as -1
      {std::size_t{1} << 32, kFailure},        // would read as 0
      {(std::size_t{1} << 32) + 5, kFailure},  // would read as 5
      {std::numeric_limits<std::size_t>::max(), kFailure},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c_byte_count(c.bytes, kFailure), c.expected);
  }
  EXPECT_EQ(kMaxCByteCount, kMax);
}

}  // namespace
}  // namespace orl
