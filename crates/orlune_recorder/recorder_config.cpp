/*
 * Checks a recording configuration against its rules, renders it as text, and formats byte and
 * second counts for that text. problems() gathers one message per broken rule without stopping
 * early. validate() builds on problems(): it logs the text form and every message, then returns
 * one fixed error. to_string() prints absent limits as "unlimited" and passes present ones through
 * format_bytes or format_duration.
 */
#include "crates/orlune_recorder/recorder_config.h"

#include "base/utf8.h"
#include "crates/file_utils/filename_utils.h"
#include "logging_utils/log.h"

namespace orl::rec {

std::vector<std::string> RecorderConfig::problems() const {
  std::vector<std::string> out;
  // No early return here: an empty path has no extension either, so it also gets the extension
  // message, two messages in all.
  if (output_path.empty()) out.emplace_back("Output path cannot be empty");

  const auto ext = file_utils::extension(output_path);
  // An absent extension and one that is not valid UTF-8 get the same message. The comparison below
  // is exact and case-sensitive, so ".BIN" is refused.
  if (!ext || find_utf8_problem(*ext).has_value()) {
    out.emplace_back("Output path must have a file extension (.bin or .orln)");
  } else if (*ext != "bin" && *ext != "orln") {
    out.push_back(fmt::format(
        "Invalid file extension '.{}'. Only '.bin' and '.orln' are supported", *ext));
  }

  // Only a present zero is refused; an absent limit passes. The size fields go through the 1 MB
  // rule instead.
  auto must_be_positive = [&out](const auto& field, const char* name) {
    if (field && *field == 0) out.push_back(fmt::format("{} must be greater than 0", name));
  };
  must_be_positive(frames_per_file, "frames_per_file");
  must_be_positive(duration_per_file, "duration_per_file");
  must_be_positive(max_total_frames, "max_total_frames");
  must_be_positive(max_total_duration, "max_total_duration");

  // Both bounds are inclusive: exactly 1 MB and exactly 64 MB pass.
  if (buffer_size < kMinBufferSize) {
    out.emplace_back("buffer_size should be at least 1MB for reasonable performance");
  } else if (buffer_size > kMaxBufferSize) {
    out.emplace_back("buffer_size should not exceed 64MB to avoid excessive memory usage");
  }

  // Any present value under 1,048,576 bytes fails, zero included.
  auto at_least_1mb = [&out](const auto& field, const char* name) {
    if (field && *field < kBytesPerMb) {
      out.push_back(fmt::format("{} must not be less than 1 MB", name));
    }
  };
  at_least_1mb(size_per_file, "size_per_file");
  at_least_1mb(max_total_size, "max_total_size");

  // This runs even when the fields already failed the rules above, so one field can add two
  // messages. Equal values pass. For example, 1048575 per file over a total of 0 adds a third
  // message.
  auto per_file_within_total = [&out](const auto& per_file, const auto& total, const char* what) {
    if (per_file && total && *per_file > *total) {
      out.push_back(fmt::format("{}_per_file ({}) cannot be greater than max_total_{} ({})", what,
                                *per_file, what, *total));
    }
  };
  per_file_within_total(frames_per_file, max_total_frames, "frames");
  per_file_within_total(duration_per_file, max_total_duration, "duration");
  per_file_within_total(size_per_file, max_total_size, "size");
  return out;
}

Status RecorderConfig::validate() const {
  const auto found = problems();
  if (found.empty()) return {};
  ORL_ERROR(kRecorderLogTarget, "RecorderConfig validation failed");
  // Goes through the fmt formatter, which calls to_string(), so the whole multi-line text is
  // logged as one message.
  ORL_ERROR(kRecorderLogTarget, "{}", *this);
  for (const auto& message : found) ORL_ERROR(kRecorderLogTarget, " - {}", message);
  return Error("RecorderConfig validation failed");
}

std::string RecorderConfig::to_string() const {
  // Only absence gives "unlimited"; a present zero prints as "0", because the text form does not
  // validate.
  auto or_unlimited = [](const auto& field, auto&& render) -> std::string {
    return field ? render(*field) : std::string("unlimited");
  };
  auto decimal = [](auto v) { return fmt::format("{}", v); };
  // With timestamp_filename false the second field is empty, which leaves a trailing space after
  // the path.
  return fmt::format(
      "RecorderConfig {{\n"
      "  Output: {} {}\n"
      "  Per-file limits:\n"
      "    Frames: {}\n"
      "    Duration: {}\n"
      "    Size: {}\n"
      "  Total limits:\n"
      "    Frames: {}\n"
      "    Duration: {}\n"
      "    Size: {}\n"
      "  Buffer size: {}\n"
      "}}",
      file_utils::path_display(output_path), timestamp_filename ? "(with timestamp)" : "",
      or_unlimited(frames_per_file, decimal), or_unlimited(duration_per_file, format_duration),
      or_unlimited(size_per_file, format_bytes), or_unlimited(max_total_frames, decimal),
      or_unlimited(max_total_duration, format_duration), or_unlimited(max_total_size, format_bytes),
      format_bytes(buffer_size));
}

// Under 1,024 the integer is printed as is. Otherwise the value is divided by 1,024 once per unit:
// 1536 becomes 1.5, giving "1.5 KB". 1048575 becomes about 1023.999, stays in KB and prints as
// "1024.0 KB".
std::string format_bytes(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  constexpr double kStep = 1.0 / 1024.0;
  double x = static_cast<double>(bytes) * kStep;
  std::size_t unit = 0;
  // The step looks at the unrounded value; TB is the last unit, however large the value.
  while (x >= 1024.0 && unit + 1 < std::size(kUnits)) {
    x *= kStep;
    ++unit;
  }
  return fmt::format("{:.1f} {}", x, kUnits[unit]);
}

// Hours are not folded into days. For 3661: 3661 / 3600 = 1 h, 61 / 60 = 1 m and 1 s remain.
std::string format_duration(std::uint64_t s) {
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
  return fmt::format("{}h {}m {}s", s / 3600, (s % 3600) / 60, s % 60);
}

}  // namespace orl::rec
