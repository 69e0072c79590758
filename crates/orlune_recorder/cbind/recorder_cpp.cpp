// C interface of the recorder: converts arguments and results around OrluneRecorder. Nothing
// throws out of these functions; error texts are discarded (the recorder logs what matters).
#include <cstdint>
#include <span>
#include <string_view>

#include "base/platform.h"
#include "base/utf8.h"
#include "crates/orlune_recorder/orlune_recorder.h"
#include "include/orlune_api.h"
#include "logging_utils/log.h"
#include "orlune-proto/capnp_wrappers/message_types.h"

// The object behind a C handle.
struct OrluneRecorderHandle {
  // Freed only by orlune_recorder_finalize, which deletes the handle whether or not finalizing
  // succeeds.
  orl::rec::OrluneRecorder recorder;
  // The caller's bytes are decoded into this frame on every call; keeping it keeps the
  // capacity of its point list, so a stream of frames needs no fresh point storage.
  orl::OrluneFrameWrapper frame;
};

namespace {

// Log target for this file; the creation log line carries it.
constexpr const char* kTarget = "orlune_recorder::cbind::recorder_cpp";

// Callers pass the address of their handle. Either that address or the handle it holds may be
// null, and both cases give nullptr.
orl::rec::OrluneRecorder* recorder_at(OrluneRecorderHandle* const* handle) {
  if (handle == nullptr || *handle == nullptr) return nullptr;
  return &(*handle)->recorder;
}

// Maps the three outcome kinds to their C codes; any value outside them falls through to
// ORLUNE_RECORD_FAILED.
std::int32_t record_result(orl::rec::RecordOutcome::Kind kind) {
  switch (kind) {
    case orl::rec::RecordOutcome::Kind::Ok:
      return ORLUNE_RECORD_OK;
    case orl::rec::RecordOutcome::Kind::Split:
      return ORLUNE_RECORD_SPLIT;
    case orl::rec::RecordOutcome::Kind::Stop:
      return ORLUNE_RECORD_STOP;
  }
  return ORLUNE_RECORD_FAILED;
}

}  // namespace

extern "C" ORL_EXPORT OrluneRecorderHandle* orlune_recorder_create(
    const char* output_path, bool timestamp_filename, std::uint32_t frames_per_file,
    std::uint64_t duration_per_file, std::uint64_t size_per_file_mb,
    std::uint32_t max_total_frames, std::uint64_t max_total_duration,
    std::uint64_t max_total_size_mb, std::size_t buffer_size_mb) {
  try {
    // A null or non-UTF-8 path gives no text, and so a null handle.
    const auto path = orl::c_str_to_text(output_path);
    if (!path) return nullptr;

    // Zero means no limit: a zero count, duration or size becomes an empty optional. Sizes are
    // converted to bytes first and then tested; the buffer size is converted unconditionally and
    // left to validation.
    auto present = [](auto v) { return v == 0 ? std::nullopt : std::optional(v); };
    orl::rec::RecorderConfig config;
    config.output_path = std::string(*path);
    config.timestamp_filename = timestamp_filename;
    config.frames_per_file = present(frames_per_file);
    config.duration_per_file = present(duration_per_file);
    config.size_per_file = present(orl::rec::mb_to_bytes(size_per_file_mb));
    config.max_total_frames = present(max_total_frames);
    config.max_total_duration = present(max_total_duration);
    config.max_total_size = present(orl::rec::mb_to_bytes(max_total_size_mb));
    config.buffer_size = orl::rec::mb_to_buffer_bytes(buffer_size_mb);

    // Logged before create validates, so a refused configuration still appears in the log.
    ORL_INFO(kTarget, "Creating OrluneRecorder with config:\n{}", config);
    auto recorder = orl::rec::OrluneRecorder::create(std::move(config));
    if (!recorder.ok()) return nullptr;
    // The frame starts empty and is filled on each record call.
    return new OrluneRecorderHandle{std::move(recorder).value(), {}};
  } catch (...) {
    return nullptr;
  }
}

extern "C" ORL_EXPORT std::int32_t orlune_recorder_record_frame(OrluneRecorderHandle* const* handle,
                                                                const std::uint8_t* data,
                                                                std::size_t len) {
  try {
    orl::rec::OrluneRecorder* recorder = recorder_at(handle);
    // Null data is reported as a null argument before any decoding. A zero length with non-null
    // data is decoded and fails.
    if (recorder == nullptr || data == nullptr) return ORLUNE_RECORD_NULL_ARGUMENT;
    orl::OrluneFrameWrapper& frame = (*handle)->frame;
    // A decode failure leaves the recorder and its counters untouched.
    if (!frame.update_from_buffer(std::span<const std::uint8_t>(data, len)).ok()) {
      return ORLUNE_RECORD_FAILED;
    }
    auto outcome = recorder->record_frame(frame);
    if (!outcome.ok()) return ORLUNE_RECORD_FAILED;
    return record_result(outcome->kind);
  } catch (...) {
    return ORLUNE_RECORD_FAILED;
  }
}

extern "C" ORL_EXPORT std::uint32_t orlune_recorder_frames_recorded(
    OrluneRecorderHandle* const* handle) {
  const orl::rec::OrluneRecorder* recorder = recorder_at(handle);
  // These inline reads need no try block; a null handle gives ORLUNE_RECORDER_COUNT_INVALID.
  return recorder == nullptr ? ORLUNE_RECORDER_COUNT_INVALID : recorder->frames_recorded();
}

extern "C" ORL_EXPORT std::uint32_t orlune_recorder_split_count(
    OrluneRecorderHandle* const* handle) {
  const orl::rec::OrluneRecorder* recorder = recorder_at(handle);
  return recorder == nullptr ? ORLUNE_RECORDER_COUNT_INVALID : recorder->split_count();
}

extern "C" ORL_EXPORT std::int32_t orlune_recorder_finalize(OrluneRecorderHandle* handle) {
  // Unlike the other functions, this one takes the handle itself. The handle is freed whatever the
  // result, so the caller must not use it again.
  if (handle == nullptr) return ORLUNE_FINALIZE_NULL_HANDLE;
  std::int32_t result = ORLUNE_FINALIZE_FAILED;
  try {
    // The recorder is spent by finalize, so moving it out first leaves the handle empty.
    orl::rec::OrluneRecorder recorder = std::move(handle->recorder);
    result = std::move(recorder).finalize().ok() ? ORLUNE_FINALIZE_OK : ORLUNE_FINALIZE_FAILED;
  } catch (...) {
    result = ORLUNE_FINALIZE_FAILED;
  }
  // Also destroys the moved-from recorder and the reusable frame.
  delete handle;
  return result;
}
