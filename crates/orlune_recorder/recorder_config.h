// Settings of one recording: where its files go, whether their names carry the start time,
// when a file is split, when the whole recording stops, and how large the serialization
// buffer is. Sizes are bytes, durations whole seconds; an absent limit is no limit, and a
// present zero is a value (refused where the limit must be positive).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"

namespace orl::rec {

inline constexpr const char* kRecorderLogTarget = "orlune_recorder::orlune_recorder";

inline constexpr std::uint64_t kBytesPerMb = 1048576;
inline constexpr std::size_t kDefaultBufferSize = 4 * kBytesPerMb;
inline constexpr std::size_t kMinBufferSize = 1 * kBytesPerMb;
inline constexpr std::size_t kMaxBufferSize = 64 * kBytesPerMb;

// MB to bytes for the callers that take megabytes. Values whose byte count does not fit in 64
// bits (2^44 MB and more) saturate at the largest value, which no limit check ever reaches.
constexpr std::uint64_t mb_to_bytes(std::uint64_t mb) {
  return mb >= (std::uint64_t{1} << 44) ? UINT64_MAX : mb * kBytesPerMb;
}
constexpr std::size_t mb_to_buffer_bytes(std::size_t mb) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(mb_to_bytes(mb), SIZE_MAX));
}

struct RecorderConfig {
  std::filesystem::path output_path;
  bool timestamp_filename = true;
  std::optional<std::uint32_t> frames_per_file;
  std::optional<std::uint64_t> duration_per_file;  // seconds
  std::optional<std::uint64_t> size_per_file;      // bytes, preamble and frame headers included
  std::optional<std::uint32_t> max_total_frames;
  std::optional<std::uint64_t> max_total_duration;  // seconds since the recorder was created
  std::optional<std::uint64_t> max_total_size;      // bytes over all files
  std::size_t buffer_size = kDefaultBufferSize;     // largest serialized frame

  // Every broken rule's message, in rule order; empty for a valid configuration.
  std::vector<std::string> problems() const;

  // Success, or "RecorderConfig validation failed" after logging, at level error, that line,
  // the text form and one " - {message}" line per problem. The messages reach only the log.
  Status validate() const;

  // Whether any per-file limit is set: then file names carry the file's index.
  bool splits_files() const {
    return frames_per_file.has_value() || duration_per_file.has_value() ||
           size_per_file.has_value();
  }

  // The twelve-line description ("RecorderConfig {" ... "}"), without a final line break.
  std::string to_string() const;
};

// "512 B", "1.5 KB", "4.0 MB", ...: one decimal from KB up to TB, powers of 1,024.
std::string format_bytes(std::uint64_t bytes);
// "45s", "1m 30s", "1h 1m 1s".
std::string format_duration(std::uint64_t seconds);

}  // namespace orl::rec

template <>
struct fmt::formatter<orl::rec::RecorderConfig> : fmt::formatter<fmt::string_view> {
  template <typename Ctx>
  auto format(const orl::rec::RecorderConfig& config, Ctx& ctx) const {
    return fmt::formatter<fmt::string_view>::format(config.to_string(), ctx);
  }
};
