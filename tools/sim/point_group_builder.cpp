/*
 * Builds one simulated PointGroup message from a GroupSpec and flattens it into bytes: a header
 * with a timestamp and four version structs, a group header with the sequence number, then four
 * blocks of eight points each. The points lie at distance spec.range at angles taken from the
 * group's place in the frame and the block's index, so group g fills azimuth columns 4g to 4g+3.
 * build_point_group_into overwrites a vector the caller supplies; build_point_group wraps it and
 * returns a new vector.
 */
#include "tools/sim/point_group_builder.h"

#include <cmath>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include "orlune-proto/point_group.capnp.h"

namespace orl::sim {
namespace {

void set_version(wire::OrluneVersion::Builder b, const OrluneVersionWrapper& v) {
  b.setMajor(v.major);
  b.setMinor(v.minor);
  b.setPatch(v.patch);
  // The component goes in the high nibble and the release type in the low one, so component 2 with
  // release type 1 packs to 33; this holds only while the release type is below 16.
  b.setComponentRelease(static_cast<std::uint8_t>(v.component * 16 + v.release_type));
}

void fill_block(wire::DataBlock::Builder block, const GroupSpec& spec, unsigned block_index) {
  for (unsigned j = 0; j < 8; ++j) {
    // The block has eight named point fields and no list, so the loop starts from point0 and the
    // switch picks the field for j from 1 to 7.
    wire::PointData::Builder p = block.getPoint0();
    switch (j) {
      case 1: p = block.getPoint1(); break;
      case 2: p = block.getPoint2(); break;
      case 3: p = block.getPoint3(); break;
      case 4: p = block.getPoint4(); break;
      case 5: p = block.getPoint5(); break;
      case 6: p = block.getPoint6(); break;
      case 7: p = block.getPoint7(); break;
      default: break;
    }
    // Eight elevation channels per block, one azimuth column per block.
    const unsigned azimuth = spec.group_in_frame * 4 + block_index;
    const float az = 0.002f * static_cast<float>(azimuth);
    const float el = 0.01f * static_cast<float>(j);
    // Since j is always below 8, j / 8 is 0, so all eight points in a column share the time
    // azimuth * 1000.
    p.setNanosecsSinceFrame(static_cast<std::int32_t>(azimuth * 1000 + j / 8));
    // Column 13 with j = 5 gives index 13 * 4096 + 5 = 53253.
    p.setPointIndex(azimuth * 4096 + j);
    // Spherical to Cartesian with radius spec.range: elevation el lifts the point in z, and
    // azimuth az turns it in the x-y plane.
    p.setX(spec.range * std::cos(el) * std::cos(az));
    p.setY(spec.range * std::cos(el) * std::sin(az));
    p.setZ(spec.range * std::sin(el));
    p.setRadialVel(spec.radial_vel);
    p.setSnrLinear(20.0f);
    p.setCalibratedReflectance(0.5f);
    p.setNoiseMeanEstimate(1.0f);
    p.setMinRampSnr(10.0f);
    p.setDropReason(static_cast<wire::DropReason>(spec.drop_reason));
  }
}

}  // namespace

void build_point_group_into(const GroupSpec& spec, std::vector<std::uint8_t>& out) {
  // 512 words is the first segment's size; the builder adds segments if the message grows past it.
  capnp::MallocMessageBuilder message(512);
  auto group = message.initRoot<wire::PointGroup>();
  auto header = group.initHeader();
  header.setMessageType(static_cast<wire::MessageType>(spec.message_type));
  header.setDeviceType(spec.device_type);
  header.setFrameIndex(spec.frame_index);
  header.setDeviceNumber(spec.device_number);
  auto ts = header.initTimestamp();
  ts.setSeconds(spec.timestamp_seconds);
  ts.setNanoseconds(spec.timestamp_nanoseconds);
  set_version(header.initProtoVersion(), spec.proto_version);
  // The API version is the wrapper's default, while the firmware and HDL versions are fixed
  // values.
  set_version(header.initApiVersion(), OrluneVersionWrapper{});
  set_version(header.initFirmwareVersion(), OrluneVersionWrapper{3, 5, 1, 0, 0});
  set_version(header.initHdlVersion(), OrluneVersionWrapper{4, 5, 1, 0, 0});
  auto gh = group.initGroupHeader();
  gh.setSequenceNumber(spec.sequence_number);
  fill_block(group.initBlock0(), spec, 0);
  fill_block(group.initBlock1(), spec, 1);
  fill_block(group.initBlock2(), spec, 2);
  fill_block(group.initBlock3(), spec, 3);
  // messageToFlatArray puts the segment table in front, so the output is one stream-framed
  // message.
  auto words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  // assign replaces whatever out held before, so one vector can be reused across calls.
  out.assign(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> build_point_group(const GroupSpec& spec) {
  std::vector<std::uint8_t> out;
  build_point_group_into(spec, out);
  return out;
}

}  // namespace orl::sim
