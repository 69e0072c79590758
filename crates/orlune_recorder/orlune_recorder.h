// The recorder: writes frames into data-log files (recording_utils/data_log.h), one file at a
// time, splitting into a new file when a per-file limit is reached and refusing further frames
// once a total limit is reached.
//
//   auto recorder = OrluneRecorder::create(config);   // validates, opens the first file
//   auto outcome = recorder->record_frame(frame);       // Ok, Split or Stop
//   std::move(*recorder).finalize();                    // closes the file, logs a summary
//
// Every frame is handed to the operating system before record_frame returns, and a frame is
// either in its file whole or not at all: a failed write is cut back to the end of the file's
// last whole frame, the error is returned and the counters stay. There is no synchronisation
// to the storage device.
//
// One thread at a time; the recorder has no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"
#include "crates/file_utils/filename_utils.h"
#include "crates/orlune_recorder/output_file.h"
#include "crates/orlune_recorder/recorder_config.h"
#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::rec {

// Why a file was split or the recording stopped.
enum class StopReason : std::uint8_t {
  FrameLimit = 0,
  DurationLimit = 1,
  FileSizeLimit = 2,
  // Exists with its text; nothing in the library produces it.
  TerminationSignal = 3,
};

// "frame limit reached", "duration limit reached", "file size limit reached",
// "termination signal received".
const char* stop_reason_text(StopReason reason);

// The result of a successful record_frame.
struct RecordOutcome {
  enum class Kind : std::uint8_t {
    Ok = 0,     // written to the current file
    Split = 1,  // a per-file limit was reached; written into a newly started file
    Stop = 2,   // a total limit is reached (the frame is written only if it reached it)
  };
  Kind kind = Kind::Ok;
  std::optional<StopReason> reason;  // for Split and Stop

  static RecordOutcome ok() { return {}; }
  static RecordOutcome split(StopReason r) { return {Kind::Split, r}; }
  static RecordOutcome stop(StopReason r) { return {Kind::Stop, r}; }
  // 0, 1 or 2: the code C callers see (Python's status is this plus one).
  int code() const { return static_cast<int>(kind); }

  friend bool operator==(const RecordOutcome&, const RecordOutcome&) = default;
};

class OrluneRecorder {
 public:
  // Validates the configuration, allocates the serialization buffer, takes the start time and
  // opens the first file (its 36-byte preamble already written). A directory created on the
  // way stays on disk when a later step fails; a file whose preamble cannot be written does
  // not.
  static Result<OrluneRecorder> create(RecorderConfig config);

  OrluneRecorder(OrluneRecorder&&) noexcept = default;
  OrluneRecorder& operator=(OrluneRecorder&&) noexcept = default;
  OrluneRecorder(const OrluneRecorder&) = delete;
  OrluneRecorder& operator=(const OrluneRecorder&) = delete;
  // Closes the current file without log lines.
  ~OrluneRecorder() = default;

  // Records one frame (read, not changed): checks the total limits, then the per-file limits
  // (starting a new file when one is reached), serializes the frame into the recorder's buffer
  // and appends its FrameLogHeader and body to the current file; then checks the total limits
  // again. Errors: "Buffer too small" for a frame larger than the buffer, "Cannot record frame
  // {}: no active file writer" after a failed file change, and the system's write errors.
  Result<RecordOutcome> record_frame(const OrluneFrameWrapper& frame);

  // Closes the current file and logs the summary; the recorder is spent whatever the result.
  Status finalize() &&;

  // Frames recorded over all files.
  std::uint32_t frames_recorded() const { return frames_recorded_; }
  // Files opened so far, the first included.
  std::uint32_t split_count() const { return split_count_; }
  // The file being written (or the last one tried, after a failed file change).
  const std::filesystem::path& current_path() const { return current_path_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  const RecorderConfig& config() const { return recorder_config_; }

 private:
  explicit OrluneRecorder(RecorderConfig config);

  // Closes the current file, if any, and opens the next one with its preamble.
  Status start_new_file();
  std::optional<StopReason> total_limit_reached() const;
  std::optional<StopReason> file_limit_reached() const;

  using Clock = std::chrono::steady_clock;

  RecorderConfig recorder_config_;
  std::filesystem::path current_path_;
  std::vector<std::uint8_t> serialize_buffer_;
  std::optional<OutputFile> file_writer_;
  Clock::time_point file_start_;
  Clock::time_point recording_start_;
  file_utils::LocalDateTime start_time_;
  std::uint64_t bytes_in_file_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::uint32_t recording_frame_index_ = 0;
  std::uint32_t frames_in_file_ = 0;
  std::uint32_t frames_recorded_ = 0;
  std::uint32_t split_count_ = 0;
};

}  // namespace orl::rec

template <>
struct fmt::formatter<orl::rec::StopReason> : fmt::formatter<fmt::string_view> {
  template <typename Ctx>
  auto format(orl::rec::StopReason reason, Ctx& ctx) const {
    return fmt::formatter<fmt::string_view>::format(orl::rec::stop_reason_text(reason), ctx);
  }
};
