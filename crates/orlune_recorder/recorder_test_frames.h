// Frames for the recorder's tests and their child process: the same index and point count
// always give the same frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::rec::testing {

inline OrluneFrameWrapper make_frame(std::uint32_t index, std::size_t points) {
  OrluneFrameWrapper frame;
  frame.header.frame_index = index;
  frame.header.message_type = MessageType::OrluneFrame;
  frame.header.timestamp_seconds = 1700000000 + index;
  frame.header.timestamp_nanoseconds = static_cast<std::int32_t>(index * 1000 + 7);
  frame.header.proto_version = kProtoVersion;
  frame.header.api_version = kApiVersion;
  frame.config.full_config = "cfg";
  frame.points.resize(points);
  for (std::size_t i = 0; i < points; ++i) {
    frame.points[i].x = static_cast<float>(i) + static_cast<float>(index);
    frame.points[i].drop_reason = 1;
  }
  return frame;
}

}  // namespace orl::rec::testing
