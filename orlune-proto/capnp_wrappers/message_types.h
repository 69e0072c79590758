// The in-memory message types. Every frame, point group and point the library holds is one of
// these plain values: copying copies everything, nothing is shared, and no Cap'n Proto reader
// or builder outlives a single conversion. The conversions themselves are declared in
// capnp_wrapper.h; the whole-message operations (update_from_buffer, serialize_to_buffer) are
// members here so that users need no Cap'n Proto headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace orl {

enum class MessageType : std::uint16_t {
  Unknown = 0,
  PointGroup = 1,
  OrluneFrame = 2,
  Heartbeat = 3,
};
// Number of MessageType values the schema knows; higher raw values are refused on reading.
inline constexpr std::uint16_t kMessageTypeCount = 4;
// "Unknown", "PointGroup", "OrluneFrame", "Heartbeat"; the raw number for anything else.
std::string message_type_name(MessageType type);

// Drop reasons with a meaning inside the library. Any value 0..21 is carried through.
inline constexpr std::uint16_t kDropReasonValid = 1;
inline constexpr std::uint16_t kDropReasonNoise = 16;
inline constexpr std::uint16_t kDropReasonSyntheticDrop = 21;
inline constexpr std::uint16_t kDropReasonCount = 22;

enum class VersionComponent : std::uint8_t { Unknown = 0, Proto = 1, API = 2, Firmware = 3, HDL = 4 };

struct OrluneVersionWrapper {
  std::uint8_t component = 0;     // VersionComponent
  std::uint8_t release_type = 0;  // 0..7
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t patch = 0;

  // "major.minor.patch" followed by the release-type suffix ("-dev", "-rc", ...).
  std::string to_string() const;
  // to_string() followed by " (component name)".
  std::string to_verbose_string() const;

  friend bool operator==(const OrluneVersionWrapper&, const OrluneVersionWrapper&) = default;
};

// Versions the library stamps on what it builds (release type 5 prints no suffix).
inline constexpr OrluneVersionWrapper kApiVersion{static_cast<std::uint8_t>(VersionComponent::API), 5,
                                                  0, 3, 5};
inline constexpr OrluneVersionWrapper kProtoVersion{
    static_cast<std::uint8_t>(VersionComponent::Proto), 5, 0, 2, 2};

struct OrluneHeaderWrapper {
  std::int64_t timestamp_seconds = 0;
  std::int32_t timestamp_nanoseconds = 0;
  std::uint32_t frame_index = 0;
  MessageType message_type = MessageType::Unknown;
  std::uint16_t device_number = 0;
  OrluneVersionWrapper proto_version;
  OrluneVersionWrapper api_version;
  OrluneVersionWrapper firmware_version;
  OrluneVersionWrapper hdl_version;
  std::int8_t device_type = 0;  // -1..3

  // "{code}-{number:03}", for example "EMU-001" or "???-000".
  std::string device_id() const;

  friend bool operator==(const OrluneHeaderWrapper&, const OrluneHeaderWrapper&) = default;
};

// One point. The fields sit exactly where they sit in the wire struct's data section (bytes 0
// to 41), which lets the conversions copy a point's bytes in one go.
struct PointDataWrapper {
  std::int32_t nanosecs_since_frame = 0;
  std::uint32_t point_index = 0;  // elevation in bits 0..11, azimuth from bit 12
  float x = 0;
  float y = 0;
  float z = 0;
  float radial_vel = 0;
  float snr_linear = 0;
  float calibrated_reflectance = 0;
  float noise_mean_estimate = 0;
  float min_ramp_snr = 0;
  std::uint16_t drop_reason = 0;  // DropReason, 0..21; 1 is a valid point

  bool is_valid() const { return drop_reason == kDropReasonValid; }
  // point_index = azimuth * 4096 + elevation; fails with "Elevation must be less than 4096".
  Status set_point_index_components(std::uint16_t azimuth, std::uint16_t elevation);
};
// Bytes of the wire data section that the fields cover.
inline constexpr std::size_t kPointWireBytes = 42;
static_assert(offsetof(PointDataWrapper, drop_reason) == 40);

struct DataBlockWrapper {
  std::array<PointDataWrapper, 8> points{};
};

struct PointGroupWrapper {
  OrluneHeaderWrapper header;
  std::array<DataBlockWrapper, 4> data_blocks{};
  std::uint32_t sequence_number = 0;
  std::uint32_t group_word_1 = 0;
  std::uint32_t group_word_2 = 0;

  // The 32 points in order block 0 point 0 .. block 3 point 7.
  PointDataWrapper& point(std::size_t i) { return data_blocks[i / 8].points[i % 8]; }
  const PointDataWrapper& point(std::size_t i) const { return data_blocks[i / 8].points[i % 8]; }
  static constexpr std::size_t kPointCount = 32;

  // Decodes one stream-framed PointGroup message from the start of `bytes`.
  Status update_from_buffer(std::span<const std::uint8_t> bytes);
};

struct OrluneSdlConfigWrapper {
  std::string full_config;  // valid UTF-8

  void set_full_config(std::string text) { full_config = std::move(text); }
};

struct OrluneFrameWrapper {
  OrluneSdlConfigWrapper config;
  std::vector<PointDataWrapper> points;
  OrluneHeaderWrapper header;

  // Decodes one stream-framed OrluneFrame message from the start of `bytes`.
  Status update_from_buffer(std::span<const std::uint8_t> bytes);
  // Writes this frame as one stream-framed message at the start of `buffer`; the byte count,
  // or "Buffer too small" with the buffer untouched.
  Result<std::size_t> serialize_to_buffer(std::span<std::uint8_t> buffer) const;
  // The serialized size in bytes (what serialize_to_buffer needs).
  std::size_t serialized_size() const;
  // The frame summary on standard output (file descriptor 1).
  void print_info() const;
  // The text print_info writes.
  std::string info_text() const;
};

}  // namespace orl
