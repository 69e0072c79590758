// The main job: builds a frame, serializes it, decodes it back and prints its summary.
#include <cstdio>
#include <vector>

#include "orlune-proto/capnp_wrappers/message_types.h"

int main() {
  orl::OrluneFrameWrapper frame;
  frame.header.message_type = orl::MessageType::OrluneFrame;
  frame.header.frame_index = 42;
  frame.header.device_type = -1;
  frame.header.device_number = 1;
  frame.header.timestamp_seconds = 1700000000;
  frame.header.timestamp_nanoseconds = 123456789;
  frame.header.api_version = orl::kApiVersion;
  frame.header.proto_version = orl::kProtoVersion;
  frame.config.set_full_config("demo configuration");
  for (int i = 0; i < 2000; ++i) {
    orl::PointDataWrapper p;
    // Point times step 1000 apart, so point 1999 sits at 1999000.
    p.nanosecs_since_frame = i * 1000;
    p.x = 0.01f * i;
    p.y = -0.02f * i;
    p.z = 1.5f;
    // The SNR cycles through 10 to 16 with period 7.
    p.snr_linear = 10.0f + i % 7;
    p.radial_vel = 0.25f;
    p.drop_reason = orl::kDropReasonValid;
    (void)p.set_point_index_components(static_cast<std::uint16_t>(i / 16),
                                       static_cast<std::uint16_t>(i % 16));
    frame.points.push_back(p);
  }

  // The buffer is sized before writing; written.value() gives the bytes actually used, and only
  // that span is passed to the decoder.
  std::vector<std::uint8_t> buffer(frame.serialized_size());
  auto written = frame.serialize_to_buffer(buffer);
  if (!written.ok()) {
    std::fprintf(stderr, "serialize failed: %s\n", written.error().text().c_str());
    return 1;
  }
  std::printf("Serialized frame %u: %zu points in %zu bytes\n", frame.header.frame_index,
              frame.points.size(), written.value());
  // Flushing here makes the summary line come out before any decoding begins.
  std::fflush(stdout);

  orl::OrluneFrameWrapper decoded;
  auto status = decoded.update_from_buffer(std::span(buffer.data(), written.value()));
  if (!status.ok()) {
    std::fprintf(stderr, "decode failed: %s\n", status.error().text().c_str());
    return 1;
  }
  decoded.print_info();
  return 0;
}
