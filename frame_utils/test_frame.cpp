#include "frame_utils/test_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace orl {
namespace {

// pi / 180 rounded to a 32-bit float.
constexpr float kRadiansPerDegree = 0.017453292f;
// Timing of the eight parallel channels: every group of 8 points is 16384 ns after the last.
constexpr std::uint32_t kChannelStepNs = 16384;
constexpr std::size_t kPointsPerStep = 8;
// Highest elevation index plus one that a point index can carry (12 bits).
constexpr std::size_t kMaxElevations = 4096;

}  // namespace

OrluneHeaderWrapper test_frame_header(std::int64_t timestamp_seconds,
                                      std::int32_t timestamp_nanoseconds,
                                      std::uint32_t frame_index) {
  OrluneHeaderWrapper header;
  header.timestamp_seconds = timestamp_seconds;
  header.timestamp_nanoseconds = timestamp_nanoseconds;
  header.frame_index = frame_index;
  header.message_type = MessageType::OrluneFrame;
  header.device_type = -1;  // "EMU", a simulated device
  header.device_number = 1;
  header.proto_version = kProtoVersion;
  header.api_version = kApiVersion;
  return header;
}

Result<OrluneFrameWrapper> generate_test_frame(const OrluneHeaderWrapper& header,
                                               const TestFrameParams& params,
                                               std::optional<std::string> config) {
  OrluneFrameWrapper frame;
  frame.header = header;
  if (config) frame.config.set_full_config(std::move(*config));
  const std::size_t elevations = params.elevations;
  const std::size_t azimuths = params.azimuths;
  if (elevations == 0 || azimuths == 0) return frame;
  // The elevation index 4096 would be refused by the point index at the first point of that
  // line; refuse it before reserving room for points that could never be returned.
  if (elevations > kMaxElevations) return Error("Elevation must be less than 4096");
  if (azimuths > frame.points.max_size() / elevations) throw std::bad_alloc();
  frame.points.reserve(elevations * azimuths);

  const float elevation_step =
      params.elevation_fov / static_cast<float>(std::max<std::size_t>(elevations - 1, 1));
  const float azimuth_step =
      params.azimuth_fov / static_cast<float>(std::max<std::size_t>(azimuths - 1, 1));
  const float elevation_half = params.elevation_fov * 0.5f;
  const float azimuth_half = params.azimuth_fov * 0.5f;
  const float center_elevation_half = params.elevation_fov * params.center_fraction * 0.5f;
  const float center_azimuth_half = params.azimuth_fov * params.center_fraction * 0.5f;
  const float range = params.range;

  // Two's-complement time counter: it wraps rather than overflows on huge frames.
  std::uint32_t t = 0;
  std::size_t n = 0;
  for (std::size_t e = 0; e < elevations; ++e) {
    const float el = static_cast<float>(e) * elevation_step - elevation_half;
    const float el_rad = el * kRadiansPerDegree;
    const float z = std::sin(el_rad) * range;
    const float h = std::cos(el_rad) * range;
    for (std::size_t a = 0; a < azimuths; ++a, ++n) {
      if (n != 0 && n % kPointsPerStep == 0) t += kChannelStepNs;
      PointDataWrapper p;
      p.nanosecs_since_frame = static_cast<std::int32_t>(t);
      ORL_TRY(p.set_point_index_components(static_cast<std::uint16_t>(a),
                                           static_cast<std::uint16_t>(e)));
      const float az = static_cast<float>(a) * azimuth_step - azimuth_half;
      const float az_rad = az * kRadiansPerDegree;
      p.x = std::cos(az_rad) * h;
      p.y = std::sin(az_rad) * h;
      p.z = z;
      p.radial_vel = 0.0f;
      p.snr_linear = 10.0f;
      p.calibrated_reflectance = 0.0f;
      p.noise_mean_estimate = 1.0f;
      p.min_ramp_snr = 0.0f;
      p.drop_reason = kDropReasonValid;
      if (params.drop_center && std::fabs(el) < center_elevation_half &&
          std::fabs(az) < center_azimuth_half) {
        p.drop_reason = kDropReasonSyntheticDrop;
        p.snr_linear = 0.0f;
      }
      frame.points.push_back(p);
    }
  }
  return frame;
}

}  // namespace orl
