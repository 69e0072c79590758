// The data-log file format: one file holds one stretch of a recording.
//
//   offset 0    DataLogPrefix    8 bytes   "ORLN", file_header_size (28)
//   offset 8    DataLogHeader   28 bytes   creation time, packed API version, 26, 0
//   offset 36   FrameLogHeader  26 bytes   } repeated to the end of the file, no footer,
//               frame body      data_size  } no index, no checksum
//
// Every integer is little-endian and of fixed width; a record is the plain concatenation of
// its fields, without padding. A frame body is one stream-framed, unpacked Cap'n Proto
// message with an OrluneFrame root, exactly as OrluneFrameWrapper::serialize_to_buffer
// writes it. A file without frames is exactly 36 bytes long.
//
// Encoding and decoding go field by field, so the records' in-memory layout never matters.
// Decoding reads a record from the front of a byte span and fails with "failed to fill whole
// buffer" when the span is shorter than the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base/debug_text.h"
#include "base/result.h"
#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::rec {

inline constexpr std::size_t kDataLogPrefixSize = 8;
inline constexpr std::size_t kDataLogHeaderSize = 28;
inline constexpr std::size_t kFrameLogHeaderSize = 26;
// Prefix and header: where the first frame starts, whatever file_header_size says.
inline constexpr std::size_t kDataLogPreambleSize = kDataLogPrefixSize + kDataLogHeaderSize;

inline constexpr std::array<std::uint8_t, 4> kDataLogMagic = {'O', 'R', 'L', 'N'};

// The 32-bit form of a version in data logs:
//   bits 24-31 major, 16-23 minor, 8-15 patch, 4-7 release type, 0-3 component.
// This is not the wire version struct's byte, which puts the component in the high nibble.
// Packing combines the nibbles with a plain OR; unpacking maps a release type of 8 or more to
// 0 and a component of 5 or more to Unknown (0).
std::uint32_t pack_version(const OrluneVersionWrapper& version);
OrluneVersionWrapper unpack_version(std::uint32_t word);

struct DataLogPrefix {
  std::array<std::uint8_t, 4> magic = kDataLogMagic;
  std::uint32_t file_header_size = static_cast<std::uint32_t>(kDataLogHeaderSize);

  std::array<std::uint8_t, kDataLogPrefixSize> encode() const;
  static Result<DataLogPrefix> decode(std::span<const std::uint8_t> bytes);

  // Whether the magic reads "ORLN": the only check a reader makes on the preamble.
  bool has_valid_magic() const { return magic == kDataLogMagic; }
  // "DataLogPrefix { magic: [79, 82, 76, 78], file_header_size: 28 }"
  std::string debug_text() const;

  friend bool operator==(const DataLogPrefix&, const DataLogPrefix&) = default;
};

struct DataLogHeader {
  std::int64_t created_seconds = 0;
  std::int32_t created_nanoseconds = 0;  // 0..999,999,999
  std::uint32_t api_version = 0;         // packed with pack_version
  std::uint32_t frame_header_size = static_cast<std::uint32_t>(kFrameLogHeaderSize);
  // Never updated by the writer: 0 in every file, whatever it holds.
  std::uint64_t total_frames = 0;

  // A header stamped with the current wall-clock time and the library's API version. Fails
  // (with the clock's message) when the wall clock is set before the Unix epoch.
  static Result<DataLogHeader> create();

  std::array<std::uint8_t, kDataLogHeaderSize> encode() const;
  static Result<DataLogHeader> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const DataLogHeader&, const DataLogHeader&) = default;
};

struct FrameLogHeader {
  std::int64_t timestamp_seconds = 0;
  std::int32_t timestamp_nanoseconds = 0;
  std::uint32_t message_version = 0;  // the frame's proto version, packed with pack_version
  // Position of the frame in the whole recording, counted across split files.
  std::uint32_t frame_index_log = 0;
  std::uint32_t data_size = 0;  // body bytes that follow
  std::uint16_t message_type = 0;  // MessageType value, copied unchecked

  std::array<std::uint8_t, kFrameLogHeaderSize> encode() const;
  static Result<FrameLogHeader> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const FrameLogHeader&, const FrameLogHeader&) = default;
};

}  // namespace orl::rec

// "{}" and "{:?}" both give the prefix's debug text.
template <>
struct fmt::formatter<orl::rec::DataLogPrefix> : orl::DebugTextFormatter {};
