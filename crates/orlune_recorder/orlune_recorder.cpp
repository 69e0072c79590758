/*
 * Implements the write path of the recorder. create validates the configuration, builds the
 * recorder with its serialization buffer and opens the first file through start_new_file. Each
 * record_frame call checks the total limits, then the per-file limits (rotating to a new file when
 * one is reached), checks that the frame could be read back, and appends a FrameLogHeader and the
 * body taken from the reused buffer. The byte and frame counters and split_count_ are shared by
 * these steps, and split_count_ also numbers the next file name. finalize consumes the recorder
 * and closes the last file.
 */
#include "crates/orlune_recorder/orlune_recorder.h"

#include <utility>

#include "logging_utils/log.h"
#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"
#include "recording_utils/data_log.h"

namespace orl::rec {
namespace {

constexpr const char* kTarget = kRecorderLogTarget;

// Truncates to whole seconds, so 1.9 s counts as 1: a duration limit of 2 is reached only once two
// full seconds have passed.
std::uint64_t whole_seconds_since(std::chrono::steady_clock::time_point start) {
  using std::chrono::duration_cast;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(duration_cast<std::chrono::seconds>(elapsed).count());
}

}  // namespace

// Values outside the four enumerators fall through to "unknown".
const char* stop_reason_text(StopReason reason) {
  switch (reason) {
    case StopReason::FrameLimit: return "frame limit reached";
    case StopReason::DurationLimit: return "duration limit reached";
    case StopReason::FileSizeLimit: return "file size limit reached";
    case StopReason::TerminationSignal: return "termination signal received";
  }
  return "unknown";
}

// The serialization buffer is allocated at its full configured size up front. Both clocks start
// from the same instant, and start_new_file resets file_start_ for each later file.
OrluneRecorder::OrluneRecorder(RecorderConfig config)
    : recorder_config_(std::move(config)),
      serialize_buffer_(recorder_config_.buffer_size, 0),
      file_start_(Clock::now()),
      recording_start_(file_start_),
      start_time_(file_utils::LocalDateTime::now()) {}

// The configuration is validated before any allocation or file. A bad_alloc from the buffer
// allocation becomes an error result instead of an exception.
Result<OrluneRecorder> OrluneRecorder::create(RecorderConfig config) {
  ORL_TRY(config.validate());
  try {
    OrluneRecorder recorder(std::move(config));
    ORL_TRY(recorder.start_new_file());
    return recorder;
  } catch (const std::bad_alloc&) {
    return Error("memory allocation failed");
  }
}

Status OrluneRecorder::start_new_file() {
  // The exchange leaves file_writer_ empty even when close fails. After that, record_frame finds
  // no writer and reports "no active file writer".
  if (auto old = std::exchange(file_writer_, std::nullopt)) {
    ORL_TRY(old->close());
    ORL_DEBUG(kTarget, "Closed file: {} ({} frames, {} MB)", file_utils::path_debug(current_path_),
              frames_in_file_, bytes_in_file_ / kBytesPerMb);
  }

  // The index is split_count_ before its increment, so the first file gets 0 and the second 1
  // (run.000.bin, run.001.bin). Without splitting there is no index.
  file_utils::FileNameConfig names{
      recorder_config_.output_path,
      recorder_config_.splits_files() ? std::optional<std::uint32_t>(split_count_) : std::nullopt,
      recorder_config_.timestamp_filename};
  ORL_ASSIGN_OR_RETURN(auto path, file_utils::generate_output_path(names, start_time_));
  current_path_ = std::move(path);
  ORL_INFO(kTarget, "Starting new file: {}", file_utils::path_debug(current_path_));

  // The header is built before the file exists, so a clock that fails leaves no file behind.
  ORL_ASSIGN_OR_RETURN(const DataLogHeader header, DataLogHeader::create());
  const auto prefix_bytes = DataLogPrefix{}.encode();
  const auto header_bytes = header.encode();

  ORL_ASSIGN_OR_RETURN(OutputFile file, OutputFile::create_new(current_path_));
  // The preamble goes out at once: a recording that dies before its first frame still leaves
  // a readable, empty data log.
  if (auto written = file.append({prefix_bytes, header_bytes}); !written.ok()) {
    // The file was created here and holds no frame; removing it lets a retry reuse the name.
    (void)file.close();
    std::error_code ignored;
    std::filesystem::remove(current_path_, ignored);
    return std::move(written).error();
  }

  // The preamble counts toward both the per-file and the total size, so the size limits include
  // it.
  bytes_in_file_ = kDataLogPreambleSize;
  total_bytes_ += kDataLogPreambleSize;
  file_writer_ = std::move(file);
  frames_in_file_ = 0;
  file_start_ = Clock::now();
  // Counted only once the file is open with its preamble; a failure earlier leaves the count, and
  // so the next name's index, unchanged.
  ++split_count_;
  return {};
}

// The order of the checks decides which reason is reported when several limits are hit at once:
// frames, then duration, then size.
std::optional<StopReason> OrluneRecorder::total_limit_reached() const {
  const auto& c = recorder_config_;
  if (c.max_total_frames && frames_recorded_ >= *c.max_total_frames) return StopReason::FrameLimit;
  if (c.max_total_duration && whole_seconds_since(recording_start_) >= *c.max_total_duration) {
    return StopReason::DurationLimit;
  }
  if (c.max_total_size && total_bytes_ >= *c.max_total_size) return StopReason::FileSizeLimit;
  return std::nullopt;
}

std::optional<StopReason> OrluneRecorder::file_limit_reached() const {
  const auto& c = recorder_config_;
  if (c.frames_per_file && frames_in_file_ >= *c.frames_per_file) return StopReason::FrameLimit;
  if (c.duration_per_file && whole_seconds_since(file_start_) >= *c.duration_per_file) {
    return StopReason::DurationLimit;
  }
  if (c.size_per_file && bytes_in_file_ >= *c.size_per_file) return StopReason::FileSizeLimit;
  return std::nullopt;
}

Result<RecordOutcome> OrluneRecorder::record_frame(const OrluneFrameWrapper& frame) {
  // Once a total limit is reached, every later call returns Stop and writes nothing.
  if (auto reason = total_limit_reached()) {
    ORL_INFO(kTarget, "Total limit reached: {}", *reason);
    return RecordOutcome::stop(*reason);
  }

  std::optional<StopReason> split;
  if (auto reason = file_limit_reached()) {
    ORL_DEBUG(kTarget, "Splitting file due to: {}", *reason);
    // If the new file cannot be started, the error returns before the frame is written.
    ORL_TRY(start_new_file());
    split = reason;
  }

  // A frame the reader could never take back is refused before anything is written: with a
  // clear error rather than "Buffer too small" when it does not fit the buffer either (the
  // largest buffer holds just the largest readable frame).
  auto serialized = frame.serialize_to_buffer(serialize_buffer_);
  // When serialization failed, for example because the frame is larger than the buffer,
  // readability is judged on the frame itself so that the error names the real cause.
  Status readable = serialized.ok()
                        ? check_readable(std::span<const std::uint8_t>(serialize_buffer_).first(
                                             serialized.value()),
                                         frame.points.size())
                        : check_readable(frame);
  if (!readable.ok()) {
    ORL_ERROR(kTarget, "{}", readable.error().text());
    return std::move(readable).error();
  }
  // Reached only when the readability check passed. If serialization had failed anyway, this
  // returns that error.
  ORL_ASSIGN_OR_RETURN(const std::size_t body_size, std::move(serialized));

  const OrluneHeaderWrapper& h = frame.header;
  FrameLogHeader log_header;
  log_header.timestamp_seconds = h.timestamp_seconds;
  log_header.timestamp_nanoseconds = h.timestamp_nanoseconds;
  log_header.message_version = pack_version(h.proto_version);
  // The frame index runs across all files and is never reset by a split.
  log_header.frame_index_log = recording_frame_index_;
  log_header.data_size = static_cast<std::uint32_t>(body_size);
  log_header.message_type = static_cast<std::uint16_t>(h.message_type);
  const auto header_bytes = log_header.encode();

  if (!file_writer_) {
    Error error(fmt::format("Cannot record frame {}: no active file writer", h.frame_index));
    ORL_ERROR(kTarget, "{}", error.text());
    return error;
  }
  ORL_TRY(file_writer_->append(
      {header_bytes, std::span<const std::uint8_t>(serialize_buffer_).first(body_size)}));

  // Counters change only after the append succeeded, so a failed write leaves them as they were.
  const std::uint64_t written = kFrameLogHeaderSize + body_size;
  bytes_in_file_ += written;
  total_bytes_ += written;
  ++recording_frame_index_;
  ++frames_in_file_;
  ++frames_recorded_;

  // This second check makes the frame that reaches a limit return Stop. Example: with
  // max_total_frames 3, the third frame is written, frames_recorded_ becomes 3 and the outcome is
  // Stop.
  if (auto reason = total_limit_reached()) {
    ORL_INFO(kTarget, "Total limit reached: {}", *reason);
    return RecordOutcome::stop(*reason);
  }
  // Stop outranks Split when both apply to the same frame.
  return split ? RecordOutcome::split(*split) : RecordOutcome::ok();
}

Status OrluneRecorder::finalize() && {
  // A close error is returned without the summary log lines, but the recorder is consumed either
  // way.
  if (auto file = std::exchange(file_writer_, std::nullopt)) {
    ORL_TRY(file->close());
    ORL_INFO(kTarget, "Final file: {} ({} frames, {} MB)", file_utils::path_debug(current_path_),
             frames_in_file_, bytes_in_file_ / kBytesPerMb);
  }
  ORL_INFO(kTarget, "Recording complete: {} total frames in {} files", frames_recorded_,
           split_count_);
  return {};
}

}  // namespace orl::rec
