// The playback reader: reads a data-log file (recording_utils/data_log.h) back one frame at a
// time.
//
// A reader is Closed (no file) or Open. open_file validates the preamble and commits all at
// once: on any failure the reader keeps the file it had, at its position, with its counters.
// next_frame reads one 26-byte frame header and its body, decodes the body into the reused
// frame, optionally drops the points that are not valid and checks that the frame is a frame
// message. The reader only ever takes the preamble as 36 bytes and each frame header as 26
// bytes; the size fields stored in the file are never consulted. The end of the frames is the
// end of the file.
//
// A file that is still being written is read on: a frame that the end of the file cuts short
// is not consumed, so once the writer has finished it the next call reads it whole.
//
//   - end of file at or inside a frame header: EndOfFile, again and again until the file
//     grows (or reset/open_file);
//   - a body that reaches past the end of the file: IOError("failed to fill whole buffer")
//     once, then EndOfFile while the frame stays incomplete. The frame buffer never grows for
//     a body the file cannot supply, so a corrupt data_size costs no memory.
//
// Pacing and looping are the callers' affair. Everything runs on the caller's thread; a reader
// has no locks and is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/debug_text.h"
#include "base/os_handle.h"
#include "base/result.h"
#include "orlune-proto/capnp_wrappers/message_types.h"
#include "recording_utils/data_log.h"

namespace orl::playback {

inline constexpr const char* kLogTarget = "orlune_playback_base::orlune_playback_base";
inline constexpr std::size_t kInitialFrameBufferSize = std::size_t{1} << 20;
inline constexpr std::size_t kReadBufferSize = 8192;

// A zero-filled byte buffer that grows and never shrinks. Growth does not keep the old
// contents: only the bytes of the frame about to be read matter. Memory comes from calloc, so
// large fresh buffers are zero pages the kernel has not yet handed out.
class FrameBytes {
 public:
  // Fails (std::bad_alloc) only when even the first allocation fails.
  explicit FrameBytes(std::size_t size);

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

  // Replaces the buffer with `size` zero bytes; false (buffer unchanged) when out of memory.
  bool grow_to(std::size_t size);

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
};

// The reusable read state: every frame is read into the same two buffers and decoded into the
// same frame value.
struct FrameReadBuffer {
  std::array<std::uint8_t, rec::kFrameLogHeaderSize> header_buffer{};
  FrameBytes frame_buffer{kInitialFrameBufferSize};
  // The most recently decoded frame (default: empty, message type Unknown).
  OrluneFrameWrapper frame;
  // The most recently decoded frame header (all zero at first).
  rec::FrameLogHeader frame_header;
};

// The nanosecond timestamp of a frame header: seconds * 1e9 + nanoseconds (the nanoseconds
// widened with their sign), in 64-bit arithmetic that wraps on overflow.
std::uint64_t frame_timestamp_ns(const rec::FrameLogHeader& header);

// The failure of one next_frame.
class FrameReadError {
 public:
  enum class Kind { EndOfFile, InvalidFrame, IOError, DeserializeError, ParseError };

  static FrameReadError end_of_file() { return FrameReadError(Kind::EndOfFile, {}); }
  static FrameReadError invalid_frame(std::string text) {
    return FrameReadError(Kind::InvalidFrame, std::move(text));
  }
  static FrameReadError io_error(std::string text) {
    return FrameReadError(Kind::IOError, std::move(text));
  }
  static FrameReadError deserialize_error(std::string text) {
    return FrameReadError(Kind::DeserializeError, std::move(text));
  }
  static FrameReadError parse_error(std::string text) {
    return FrameReadError(Kind::ParseError, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The payload text; empty for EndOfFile.
  const std::string& text() const { return text_; }
  // "EndOfFile", or the variant's name and the quoted, escaped payload:
  // IOError("No file is open").
  std::string debug_text() const;

  friend bool operator==(const FrameReadError&, const FrameReadError&) = default;

 private:
  FrameReadError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// "EndOfFile", "InvalidFrame", "IOError", "DeserializeError", "ParseError".
const char* kind_name(FrameReadError::Kind kind);

// Success, or the FrameReadError of one next_frame.
class [[nodiscard]] FrameReadStatus {
 public:
  FrameReadStatus() = default;
  FrameReadStatus(FrameReadError error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const FrameReadError& error() const { return *error_; }

 private:
  std::optional<FrameReadError> error_;
};

// A read-only file with an 8192-byte read buffer. It tracks the logical position (the offset
// of the next byte handed out) so that the reader can step back to a frame's start. It reads
// at offsets of its own (pread) and never moves the descriptor's file offset, which a forked
// child shares with its parent: each process's reader keeps its own place in the file.
class BufferedFile {
 public:
  // Opens `path` read-only; the error is the system's text.
  static Result<std::unique_ptr<BufferedFile>> open(const std::string& path);
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // Fills `out` as far as the file allows and returns how many bytes it got: fewer than asked
  // only at the end of the file. Those bytes are consumed either way.
  Result<std::size_t> read_up_to(std::uint8_t* out, std::size_t size);
  // Moves to the absolute offset and drops the buffered bytes.
  Status seek(std::uint64_t offset);
  // Offset of the next byte read_up_to hands out.
  std::uint64_t position() const { return position_; }
  // Current size of the file.
  Result<std::uint64_t> size() const;

 private:
  explicit BufferedFile(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<std::size_t> read_some(std::uint8_t* out, std::size_t size);

  UniqueFd fd_;
  std::uint64_t position_ = 0;
  std::uint64_t file_offset_ = 0;  // of the next byte read_some reads: position_ + buffered
  std::array<std::uint8_t, kReadBufferSize> buffer_{};
  std::size_t begin_ = 0;  // buffered bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
};

class OrlunePlaybackBase {
 public:
  explicit OrlunePlaybackBase(bool filter_points);
  ~OrlunePlaybackBase();
  OrlunePlaybackBase(const OrlunePlaybackBase&) = delete;
  OrlunePlaybackBase& operator=(const OrlunePlaybackBase&) = delete;

  // Opens and validates a data-log file; on success the next frame read is the file's first.
  // On failure returns one message and leaves the reader exactly as it was (an open file stays
  // open at its position). Logs the prefix, creation time and API version at info.
  Status open_file(const std::string& path);

  // Reads the next frame into buffer().frame, its header into buffer().frame_header, and
  // counts it in frames_read(). The file stays open whatever happens; after a failure other
  // than at the end of the file the reader stands after the failed frame.
  FrameReadStatus next_frame();

  // Rewinds to the first frame and sets frames_read() to 0; keeps the current frame, the last
  // frame header and the buffers. "No file is open" when closed.
  Status reset();

  bool is_open() const { return file_ != nullptr; }
  // Frames read successfully since the last open_file or reset.
  std::uint64_t frames_read() const { return frames_read_; }
  bool filter_points() const { return filter_points_; }
  const FrameReadBuffer& buffer() const { return buffer_; }
  const OrluneFrameWrapper& frame() const { return buffer_.frame; }
  const rec::FrameLogHeader& frame_header() const { return buffer_.frame_header; }
  // frame_timestamp_ns of the last frame header read (0 before any).
  std::uint64_t frame_timestamp_ns() const { return playback::frame_timestamp_ns(frame_header()); }
  // Offset of the first frame header: 0 before the first open, then 36.
  std::uint64_t data_start_offset() const { return data_start_offset_; }
  const std::optional<rec::DataLogHeader>& file_header() const { return file_header_; }

 private:
  FrameReadStatus read_body(std::uint64_t frame_start, std::size_t size);
  FrameReadStatus body_cut_short(std::uint64_t frame_start);

  FrameReadBuffer buffer_;
  std::unique_ptr<BufferedFile> file_;
  std::uint64_t data_start_offset_ = 0;
  std::uint64_t frames_read_ = 0;
  std::optional<rec::DataLogHeader> file_header_;
  bool filter_points_;
  // Start of a frame whose body the end of the file cut short and which has been reported
  // once; reading it again while it is still incomplete gives EndOfFile.
  std::optional<std::uint64_t> incomplete_frame_at_;
};

}  // namespace orl::playback

// "{}" and "{:?}" both give FrameReadError::debug_text().
template <>
struct fmt::formatter<orl::playback::FrameReadError> : orl::DebugTextFormatter {};
