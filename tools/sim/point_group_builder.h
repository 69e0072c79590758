// Builds sensor point-group datagrams for tests, benchmarks and the demo. The library itself
// only reads point groups; this is the sender's side, kept out of the library.
#pragma once

#include <cstdint>
#include <vector>

#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::sim {

struct GroupSpec {
  std::uint32_t frame_index = 0;
  std::uint32_t sequence_number = 0;
  MessageType message_type = MessageType::PointGroup;
  OrluneVersionWrapper proto_version = kProtoVersion;
  std::int64_t timestamp_seconds = 0;
  std::int32_t timestamp_nanoseconds = 0;
  std::uint16_t drop_reason = kDropReasonValid;  // given to all 32 points
  float range = 10.0f;       // every point lies at this distance
  float radial_vel = 0.0f;
  std::uint16_t device_number = 1;
  std::int8_t device_type = -1;
  std::uint32_t group_in_frame = 0;  // position of the group in its frame: sets azimuths
};

// One stream-framed PointGroup message (1,976 bytes for the standard layout).
std::vector<std::uint8_t> build_point_group(const GroupSpec& spec);
// The same into `out`, reusing its capacity.
void build_point_group_into(const GroupSpec& spec, std::vector<std::uint8_t>& out);

}  // namespace orl::sim
