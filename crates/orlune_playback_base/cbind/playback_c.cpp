// The playback's C interface: a handle over OrlunePlaybackBase that exposes the reader one step
// at a time, without skipping, pacing or looping. Frames leave only as serialized messages in
// the caller's buffer. Nothing is logged and no error text leaves; every body catches
// everything, so no exception crosses into C.
#include "include/orlune_api.h"

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "base/c_result.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "crates/orlune_playback_base/orlune_playback_base.h"

// The handle C callers hold; opaque to them.
struct OrlunePlaybackBase {
  explicit OrlunePlaybackBase(bool filter_points) : reader(filter_points) {}
  orl::playback::OrlunePlaybackBase reader;
};

namespace {

// The reader behind the caller's handle variable; null for a null address or handle.
orl::playback::OrlunePlaybackBase* reader_of(OrlunePlaybackBase** handle) {
  if (handle == nullptr || *handle == nullptr) return nullptr;
  return &(*handle)->reader;
}

}  // namespace

extern "C" ORL_EXPORT OrlunePlaybackBase* orlune_playback_create(bool filter_points) {
  try {
    return new OrlunePlaybackBase(filter_points);
  } catch (...) {
    return nullptr;  // out of memory
  }
}

extern "C" ORL_EXPORT void orlune_playback_free(OrlunePlaybackBase* playback) {
  delete playback;
}

extern "C" ORL_EXPORT int orlune_playback_open_file(OrlunePlaybackBase** playback,
                                                     const char* path) {
  try {
    auto* reader = reader_of(playback);
    if (reader == nullptr) return ORLUNE_PLAYBACK_FAILED;
    const auto text = orl::c_str_to_text(path);
    if (!text) return ORLUNE_PLAYBACK_FAILED;
    return reader->open_file(std::string(*text)).ok() ? ORLUNE_PLAYBACK_OK : ORLUNE_PLAYBACK_FAILED;
  } catch (...) {
    return ORLUNE_PLAYBACK_FAILED;
  }
}

extern "C" ORL_EXPORT bool orlune_playback_is_file_open(OrlunePlaybackBase** playback) {
  auto* reader = reader_of(playback);
  return reader != nullptr && reader->is_open();
}

extern "C" ORL_EXPORT int32_t orlune_playback_next_frame(OrlunePlaybackBase** playback) {
  try {
    auto* reader = reader_of(playback);
    if (reader == nullptr) return ORLUNE_NEXT_FRAME_NULL_HANDLE;
    const auto status = reader->next_frame();
    if (status.ok()) return ORLUNE_NEXT_FRAME_READ;
    return status.error().kind() == orl::playback::FrameReadError::Kind::EndOfFile
               ? ORLUNE_NEXT_FRAME_END_OF_FILE
               : ORLUNE_NEXT_FRAME_FAILED;
  } catch (...) {
    return ORLUNE_NEXT_FRAME_FAILED;
  }
}

extern "C" ORL_EXPORT int32_t orlune_playback_current_frame(OrlunePlaybackBase** playback,
                                                            uint8_t* buffer, size_t len) {
  try {
    auto* reader = reader_of(playback);
    if (reader == nullptr) return ORLUNE_CURRENT_FRAME_NULL_HANDLE;
    if (buffer == nullptr) return ORLUNE_CURRENT_FRAME_NOT_WRITTEN;
    auto written = reader->frame().serialize_to_buffer(std::span<std::uint8_t>(buffer, len));
    if (!written.ok()) return ORLUNE_CURRENT_FRAME_NOT_WRITTEN;
    return orl::c_byte_count(*written, ORLUNE_CURRENT_FRAME_NOT_WRITTEN);
  } catch (...) {
    return ORLUNE_CURRENT_FRAME_NOT_WRITTEN;
  }
}

extern "C" ORL_EXPORT int32_t orlune_playback_current_frame_index(OrlunePlaybackBase** playback,
                                                                  uint64_t* out) {
  auto* reader = reader_of(playback);
  if (reader == nullptr || out == nullptr) return ORLUNE_PLAYBACK_FAILED;
  *out = reader->frames_read();
  return ORLUNE_PLAYBACK_OK;
}

extern "C" ORL_EXPORT int32_t orlune_playback_current_frame_timestamp(
    OrlunePlaybackBase** playback, uint64_t* out) {
  auto* reader = reader_of(playback);
  if (reader == nullptr || out == nullptr) return ORLUNE_PLAYBACK_FAILED;
  *out = reader->frame_timestamp_ns();
  return ORLUNE_PLAYBACK_OK;
}

extern "C" ORL_EXPORT int32_t orlune_playback_reset(OrlunePlaybackBase** playback) {
  try {
    auto* reader = reader_of(playback);
    if (reader == nullptr) return ORLUNE_PLAYBACK_FAILED;
    return reader->reset().ok() ? ORLUNE_PLAYBACK_OK : ORLUNE_PLAYBACK_FAILED;
  } catch (...) {
    return ORLUNE_PLAYBACK_FAILED;
  }
}
