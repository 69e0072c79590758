// Synthetic frames: points on a patch of a sphere around the sensor (a curved wall at a fixed
// range), laid out as a grid of elevation lines and azimuth columns, with the timing of the
// sensor's eight parallel channels and, on request, a dropped region in the middle of the
// field of view. For tests and experiments that need frames but no sensor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl {

struct TestFrameParams {
  std::size_t elevations = 32;    // elevation lines
  std::size_t azimuths = 720;     // azimuth columns per line
  float azimuth_fov = 90.0f;      // degrees
  float elevation_fov = 45.0f;    // degrees
  float range = 10.0f;            // metres from the origin
  float center_fraction = 0.25f;  // dropped centre spans this fraction of each field of view
  bool drop_center = false;
};

// The header of a synthetic frame: the given time and frame index, message type OrluneFrame,
// device "EMU-001", proto 0.2.2 and API 0.3.5, firmware and HDL versions zero.
OrluneHeaderWrapper test_frame_header(std::int64_t timestamp_seconds,
                                      std::int32_t timestamp_nanoseconds,
                                      std::uint32_t frame_index);

// A frame with `header`, `config` as its configuration text (empty when none) and
// elevations x azimuths points, azimuth running fastest (point n = e * azimuths + a).
// Fails with "Elevation must be less than 4096" when there are points and more than 4096
// elevation lines. Throws std::bad_alloc when the points cannot be allocated.
Result<OrluneFrameWrapper> generate_test_frame(const OrluneHeaderWrapper& header,
                                               const TestFrameParams& params,
                                               std::optional<std::string> config = std::nullopt);

}  // namespace orl
