// Arbitrary bytes decoded as a point group and as a frame.
//
// Besides "no crash, no read past the input", every decode is checked against two oracles:
//   - the same bytes at an odd address (the copying path for unaligned input) give the same
//     outcome and the same value;
//   - a value that decodes matches what the generated Cap'n Proto getters read field by field.
// A frame that decodes is serialized again and must decode to the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <capnp/serialize.h>

#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"

namespace {

using orl::OrluneFrameWrapper;
using orl::PointDataWrapper;
using orl::PointGroupWrapper;

// Aborts (a finding) naming the oracle that failed.
#define check(condition)                                                           \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

bool same_point(const PointDataWrapper& a, const PointDataWrapper& b) {
  return std::memcmp(&a, &b, orl::kPointWireBytes) == 0;
}

bool same_frame(const OrluneFrameWrapper& a, const OrluneFrameWrapper& b) {
  if (!(a.header == b.header) || a.config.full_config != b.config.full_config ||
      a.points.size() != b.points.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    if (!same_point(a.points[i], b.points[i])) return false;
  }
  return true;
}

bool same_group(const PointGroupWrapper& a, const PointGroupWrapper& b) {
  if (!(a.header == b.header) || a.sequence_number != b.sequence_number ||
      a.group_word_1 != b.group_word_1 || a.group_word_2 != b.group_word_2) {
    return false;
  }
  for (std::size_t i = 0; i < PointGroupWrapper::kPointCount; ++i) {
    if (!same_point(a.point(i), b.point(i))) return false;
  }
  return true;
}

template <typename T>
bool bits_equal(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The point as the generated getters read it.
void check_point(const PointDataWrapper& p, orl::wire::PointData::Reader r) {
  check(p.nanosecs_since_frame == r.getNanosecsSinceFrame());
  check(p.point_index == r.getPointIndex());
  check(bits_equal(p.x, r.getX()) && bits_equal(p.y, r.getY()) && bits_equal(p.z, r.getZ()));
  check(bits_equal(p.radial_vel, r.getRadialVel()));
  check(bits_equal(p.snr_linear, r.getSnrLinear()));
  check(bits_equal(p.calibrated_reflectance, r.getCalibratedReflectance()));
  check(bits_equal(p.noise_mean_estimate, r.getNoiseMeanEstimate()));
  check(bits_equal(p.min_ramp_snr, r.getMinRampSnr()));
  check(p.drop_reason == static_cast<std::uint16_t>(r.getDropReason()));
}

void check_header(const orl::OrluneHeaderWrapper& h, orl::wire::OrluneHeader::Reader r) {
  check(static_cast<std::uint16_t>(h.message_type) ==
        static_cast<std::uint16_t>(r.getMessageType()));
  check(h.timestamp_seconds == r.getTimestamp().getSeconds());
  check(h.timestamp_nanoseconds == r.getTimestamp().getNanoseconds());
  check(h.frame_index == r.getFrameIndex());
  check(h.device_number == r.getDeviceNumber());
  const std::int8_t dt = r.getDeviceType();
  check(h.device_type == ((dt >= -1 && dt <= 3) ? dt : 0));
  check(h.proto_version.major == r.getProtoVersion().getMajor());
  check(h.hdl_version.patch == r.getHdlVersion().getPatch());
  check(h.api_version.component < 5 && h.api_version.release_type < 8);
}

capnp::ReaderOptions reader_options() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = orl::kTraversalLimitWords;
  options.nestingLimit = orl::kNestingLimit;
  return options;
}

// Aligned copy of the input (whole words only, as the decoder reads them).
kj::ArrayPtr<const capnp::word> aligned_words(std::vector<std::uint64_t>& storage,
                                              std::span<const std::uint8_t> bytes) {
  storage.assign(bytes.size() / sizeof(capnp::word), 0);
  if (!storage.empty())
    std::memcpy(storage.data(), bytes.data(), storage.size() * sizeof(capnp::word));
  return kj::arrayPtr(reinterpret_cast<const capnp::word*>(storage.data()), storage.size());
}

void fuzz_group(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> odd) {
  PointGroupWrapper group;
  const orl::Status status = group.update_from_buffer(bytes);
  PointGroupWrapper group_odd;
  const orl::Status status_odd = group_odd.update_from_buffer(odd);
  check(status.ok() == status_odd.ok());
  if (!status.ok()) {
    check(status.error().text() == status_odd.error().text());
    return;
  }
  check(same_group(group, group_odd));

  std::vector<std::uint64_t> storage;
  capnp::FlatArrayMessageReader reader(aligned_words(storage, bytes), reader_options());
  auto root = reader.getRoot<orl::wire::PointGroup>();
  check_header(group.header, root.getHeader());
  check(group.sequence_number == root.getGroupHeader().getSequenceNumber());
  check(group.group_word_1 == root.getGroupHeader().getGroupWord1());
  check(group.group_word_2 == root.getGroupHeader().getGroupWord2());
  const orl::wire::DataBlock::Reader blocks[4] = {root.getBlock0(), root.getBlock1(),
                                                  root.getBlock2(), root.getBlock3()};
  for (int b = 0; b < 4; ++b) {
    const auto& points = group.data_blocks[b].points;
    check_point(points[0], blocks[b].getPoint0());
    check_point(points[1], blocks[b].getPoint1());
    check_point(points[2], blocks[b].getPoint2());
    check_point(points[3], blocks[b].getPoint3());
    check_point(points[4], blocks[b].getPoint4());
    check_point(points[5], blocks[b].getPoint5());
    check_point(points[6], blocks[b].getPoint6());
    check_point(points[7], blocks[b].getPoint7());
  }
}

void fuzz_frame(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> odd) {
  OrluneFrameWrapper frame;
  const orl::Status status = frame.update_from_buffer(bytes);
  // A few bytes can announce millions of empty list elements, which decode as millions of
  // points. Past kHeavyPoints only the decoding itself is exercised, to keep the run fast;
  // re-serializing such a frame may exceed the reader's traversal limit (6 words per point),
  // which the unit tests cover.
  constexpr std::size_t kHeavyPoints = 100000;
  if (status.ok() && frame.points.size() > kHeavyPoints) return;

  OrluneFrameWrapper frame_odd;
  const orl::Status status_odd = frame_odd.update_from_buffer(odd);
  check(status.ok() == status_odd.ok());
  if (!status.ok()) {
    check(status.error().text() == status_odd.error().text());
    return;
  }
  check(same_frame(frame, frame_odd));

  std::vector<std::uint64_t> storage;
  capnp::FlatArrayMessageReader reader(aligned_words(storage, bytes), reader_options());
  auto root = reader.getRoot<orl::wire::OrluneFrame>();
  check_header(frame.header, root.getHeader());
  auto text = root.getConfig().getFullConfig();
  check(frame.config.full_config == std::string_view(text.begin(), text.size()));
  auto list = root.getPoints();
  check(frame.points.size() == list.size());
  for (std::size_t i = 0; i < frame.points.size(); ++i) check_point(frame.points[i], list[i]);

  // Serialize again: the same value must come back.
  const std::size_t size = frame.serialized_size();
  check(size > 0);
  std::vector<std::uint8_t> out(size);
  auto written = frame.serialize_to_buffer(out);
  check(written.ok() && *written == size);
  OrluneFrameWrapper again;
  const orl::Status status_again = again.update_from_buffer(out);
  check(status_again.ok());
  check(same_frame(frame, again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // The same bytes one past an 8-byte boundary.
  std::vector<std::uint8_t> shifted(size + 1);
  if (size != 0) std::memcpy(shifted.data() + 1, data, size);
  const std::span<const std::uint8_t> odd(shifted.data() + 1, size);
  fuzz_group(bytes, odd);
  fuzz_frame(bytes, odd);
  return 0;
}
