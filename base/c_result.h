// Byte counts as the results of the C exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace orl {

// The largest byte count a C export returns: its result is an int32_t, whose negative values
// (and, for some exports, 0) are codes.
inline constexpr std::size_t kMaxCByteCount =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// `bytes` as an export's int32_t result, or `failure` (that export's own failure value) when
// the count is above kMaxCByteCount: cast, it would read as a code or as a wrong count.
constexpr std::int32_t c_byte_count(std::size_t bytes, std::int32_t failure) {
  return bytes > kMaxCByteCount ? failure : static_cast<std::int32_t>(bytes);
}

}  // namespace orl
