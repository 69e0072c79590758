/*
 * Formats the in-memory message types as text: message type names, version strings, device IDs and
 * a multi-line frame summary, and packs a point's azimuth and elevation into one index. Lookup
 * tables turn the raw version and header fields into text, and out-of-range values fall back to a
 * fixed entry. info_text assembles its summary in one fmt buffer, and print_info sends that text
 * to standard output.
 */
#include "orlune-proto/capnp_wrappers/message_types.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "base/platform.h"

namespace orl {
namespace {

constexpr const char* kReleaseSuffixes[8] = {"", "-dev", "-alpha", "-beta",
                                             "-rc", "", "-deprecated", "-legacy"};
constexpr const char* kComponentNames[5] = {"Unknown", "Proto", "API", "Firmware", "HDL"};
constexpr const char* kDeviceCodes[5] = {"EMU", "???", "VRN", "TPQ", "QVT"};

// A float in fixed notation with `decimals` digits, rounded to nearest (ties to even on the
// exact binary value); NaN as "NaN", infinities as "inf" / "-inf".
void append_fixed(fmt::memory_buffer& out, float value, int decimals) {
  // fmt would spell NaN in lower case and could show a sign; the tests expect "NaN" for both
  // signs, so NaN is handled here. Infinities go through fmt, which already prints "inf" and
  // "-inf".
  if (std::isnan(value)) {
    fmt::format_to(std::back_inserter(out), "NaN");
    return;
  }
  fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
}

}  // namespace

std::string message_type_name(MessageType type) {
  switch (type) {
    case MessageType::Unknown: return "Unknown";
    case MessageType::PointGroup: return "PointGroup";
    case MessageType::OrluneFrame: return "OrluneFrame";
    case MessageType::Heartbeat: return "Heartbeat";
  }
  // Any raw value outside the four cases, such as 7, prints as its number, "7".
  return std::to_string(static_cast<std::uint16_t>(type));
}

std::string OrluneVersionWrapper::to_string() const {
  // The mask keeps the index inside the eight-entry table, so release_type 12 prints as 12 & 7 =
  // 4, "-rc".
  return fmt::format("{}.{}.{}{}", major, minor, patch, kReleaseSuffixes[release_type & 7]);
}

std::string OrluneVersionWrapper::to_verbose_string() const {
  return fmt::format("{} ({})", to_string(), component < 5 ? kComponentNames[component] : "Unknown");
}

std::string OrluneHeaderWrapper::device_id() const {
  const int slot = device_type >= -1 && device_type <= 3 ? device_type + 1 : 1;
  return fmt::format("{}-{:03}", kDeviceCodes[slot], device_number);
}

Status PointDataWrapper::set_point_index_components(std::uint16_t azimuth, std::uint16_t elevation) {
  if (elevation >= 4096) return Error("Elevation must be less than 4096");
  // On success the largest result is 65535 * 4096 + 4095 = 268435455, well inside 32 bits. On
  // failure point_index is left unchanged.
  point_index = static_cast<std::uint32_t>(azimuth) * 4096u + elevation;
  return {};
}

std::string OrluneFrameWrapper::info_text() const {
  fmt::memory_buffer out;
  auto it = std::back_inserter(out);
  fmt::format_to(it, "Frame {}:\n", header.frame_index);
  fmt::format_to(it, "  Device: {}\n", header.device_id());
  fmt::format_to(it, "  Points: {}\n", points.size());
  // Zero-pads the nanoseconds to nine digits. A negative count keeps its minus sign inside that
  // width.
  fmt::format_to(it, "  Timestamp: {}.{:09}\n", header.timestamp_seconds, header.timestamp_nanoseconds);
  fmt::format_to(it, "  Proto version: {}\n", header.proto_version.to_verbose_string());
  fmt::format_to(it, "  API version: {}\n", header.api_version.to_verbose_string());
  fmt::format_to(it, "  Firmware version: {}\n", header.firmware_version.to_verbose_string());
  fmt::format_to(it, "  HDL version: {}\n", header.hdl_version.to_verbose_string());
  fmt::format_to(it, "  Sample points:\n");
  // At most five points are listed, however many the frame holds.
  const std::size_t shown = std::min<std::size_t>(points.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& p = points[i];
    fmt::format_to(it, "    Point {}: {} (", i, p.nanosecs_since_frame);
    // append_fixed appends to the same buffer that `it` inserts into, so the pieces come out in
    // call order.
    append_fixed(out, p.x, 3);
    fmt::format_to(it, ", ");
    append_fixed(out, p.y, 3);
    fmt::format_to(it, ", ");
    append_fixed(out, p.z, 3);
    fmt::format_to(it, "), SNR: ");
    append_fixed(out, p.snr_linear, 2);
    fmt::format_to(it, ", Radial vel: ");
    append_fixed(out, p.radial_vel, 2);
    fmt::format_to(it, "\n");
  }
  return fmt::to_string(out);
}

void OrluneFrameWrapper::print_info() const {
  const std::string text = info_text();
  // Writes the bytes through the platform layer straight to file descriptor 1, not through a stdio
  // stream.
  platform::write_stdout(text.data(), text.size());
}

}  // namespace orl
