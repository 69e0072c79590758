// Interoperability with the capnp command-line tool: what we write, capnp decodes; what capnp
// encodes from a text form, we decode. The schema directory, capnp's own include directory and
// the tool's path come from the build.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs `capnp <command> <schema> <root>` with `input` on standard input; its standard output,
// or nothing when it fails.
std::optional<Bytes> run_capnp(const std::string& command, const char* schema, const char* root,
                               const Bytes& input) {
  // popen opens only one direction, so the input goes through a temporary file read by shell
  // redirection. mkstemp replaces the Xs and creates the file.
  char path[] = "/tmp/orl_capnp_input_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  // A short write counts as failure, and the tool is then not run.
  const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  std::optional<Bytes> out;
  if (written) {
    const std::string line =
        fmt::format("'{}' {} -I'{}' '{}/{}' {} < '{}'", ORL_CAPNP_TOOL, command, ORL_CAPNP_INCLUDE,
                    ORL_SCHEMA_DIR, schema, root, path);
    if (FILE* pipe = popen(line.c_str(), "r")) {
      Bytes bytes;
      char chunk[65536];
      for (int rounds = 0; rounds < 4096; ++rounds) {  // at most 256 MiB
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe);
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short fread means end of output or an error, and it stops the reading.
        if (n < sizeof chunk) break;
      }
      // A non-zero exit status from the tool yields nullopt even when output was read.
      if (pclose(pipe) == 0) out = std::move(bytes);
    }
  }
  // The temporary file is removed whether or not the tool ran.
  unlink(path);
  return out;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class CapnpTool : public testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when the tool is missing or not executable.
    if (access(ORL_CAPNP_TOOL, X_OK) != 0) GTEST_SKIP() << "capnp tool not found";
  }
};

// Drop reasons used here, by their schema names.
const char* drop_name(std::uint16_t drop) {
  // Only the four reasons that nice_point uses have names here. Any other value prints "?", which
  // would not match capnp's output.
  switch (drop) {
    case 0:
      return "none";
    case 1:
      return "valid";
    case 16:
      return "noise";
    case 21:
      return "syntheticDrop";
  }
  return "?";
}

// Values whose shortest decimal form capnp and fmt print alike.
PointDataWrapper nice_point(std::size_t i) {
  static constexpr std::uint16_t kDrops[] = {0, 1, 16, 21};
  PointDataWrapper p;
  p.nanosecs_since_frame = static_cast<std::int32_t>(i) * 1000 - 500000;
  p.point_index = static_cast<std::uint32_t>((i % 65536) * 4096 + i % 4096);
  p.x = static_cast<float>(i) + 0.5f;
  p.y = -static_cast<float>(i) - 0.25f;
  p.z = 0.0625f * static_cast<float>(i % 16);
  p.radial_vel = -1.5f;
  p.snr_linear = 3.75f;
  p.calibrated_reflectance = 0.125f;
  p.noise_mean_estimate = 2.0f;
  p.min_ramp_snr = 100.0f + static_cast<float>(i % 7);
  p.drop_reason = kDrops[i % 4];
  return p;
}

std::string short_point(const PointDataWrapper& p) {
  return fmt::format(
      "(nanosecsSinceFrame = {}, pointIndex = {}, x = {}, y = {}, z = {}, radialVel = {}, "
      "snrLinear = {}, calibratedReflectance = {}, noiseMeanEstimate = {}, minRampSnr = {}, "
      "dropReason = {})",
      p.nanosecs_since_frame, p.point_index, p.x, p.y, p.z, p.radial_vel, p.snr_linear,
      p.calibrated_reflectance, p.noise_mean_estimate, p.min_ramp_snr, drop_name(p.drop_reason));
}

std::string short_version(const OrluneVersionWrapper& v) {
  // componentRelease is printed as component*16 + release_type, the single field shown for the
  // pair.
  return fmt::format("(major = {}, minor = {}, patch = {}, componentRelease = {})", v.major,
                     v.minor, v.patch, v.component * 16 + v.release_type);
}

// Header values sit at the edges of their types: a negative device type, negative timestamps and a
// frame index above the signed 32-bit range. The config holds non-ASCII UTF-8 so that text round
// trips are checked.
OrluneFrameWrapper sample_frame(std::size_t points) {
  OrluneFrameWrapper frame;
  frame.header.message_type = MessageType::OrluneFrame;
  frame.header.device_type = -1;
  frame.header.frame_index = 4000000000u;
  frame.header.device_number = 7;
  frame.header.timestamp_seconds = -1700000000123;
  frame.header.timestamp_nanoseconds = -42;
  frame.header.proto_version = kProtoVersion;
  frame.header.api_version = kApiVersion;
  frame.header.firmware_version = {3, 4, 1, 2, 0};
  frame.header.hdl_version = {4, 7, 255, 0, 9};
  frame.config.set_full_config("mode=scan rate=10 Hz \xC2\xB5s");
  for (std::size_t i = 0; i < points; ++i) frame.points.push_back(nice_point(i));
  return frame;
}

// Builds the exact text that capnp decode --short should print. The points field appears only when
// the list is non-empty.
std::string expected_short_text(const OrluneFrameWrapper& f) {
  const auto& h = f.header;
  std::string text = fmt::format(
      "(header = (messageType = orluneFrame, deviceType = {}, frameIndex = {}, deviceNumber = {}, "
      "timestamp = (seconds = {}, nanoseconds = {}), protoVersion = {}, apiVersion = {}, "
      "firmwareVersion = {}, hdlVersion = {}), config = (fullConfig = \"{}\")",
      h.device_type, h.frame_index, h.device_number, h.timestamp_seconds, h.timestamp_nanoseconds,
      short_version(h.proto_version), short_version(h.api_version),
      short_version(h.firmware_version), short_version(h.hdl_version), f.config.full_config);
  if (!f.points.empty()) {
    text += ", points = [";
    for (std::size_t i = 0; i < f.points.size(); ++i) {
      if (i != 0) text += ", ";
      text += short_point(f.points[i]);
    }
    text += "]";
  }
  // The decoded text ends in a newline, so the expected text does too.
  return text + ")\n";
}

TEST_F(CapnpTool, DecodesOurFrames) {
  struct Case {
    std::size_t points;
    bool several_segments;
  };
  // 3000 points must make our serializer spill into several segments, while the smaller frames fit
  // in one.
  const Case kCases[] = {{0, false}, {3, false}, {3000, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.points);
    const OrluneFrameWrapper frame = sample_frame(c.points);
    Bytes buf(frame.serialized_size());
    ASSERT_TRUE(frame.serialize_to_buffer(buf).ok());
    EXPECT_EQ(buf[0] != 0, c.several_segments);  // segment count - 1
    auto text = run_capnp("decode --short", "orlune_frame.capnp", "OrluneFrame", buf);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(as_text(*text), expected_short_text(frame));
  }
}

// Blocks hold eight points, so block3 point7 is point(31), which is 3*8+7. Blocks and fields
// absent from the text decode as zeros.
TEST_F(CapnpTool, WeDecodeItsPointGroup) {
  const std::string text =
      "(header = (messageType = pointGroup, deviceType = 2, frameIndex = 77, deviceNumber = 12,"
      " timestamp = (seconds = 1700000000, nanoseconds = 123456789),"
      " protoVersion = (major = 0, minor = 2, patch = 2, componentRelease = 21),"
      " hdlVersion = (major = 2, minor = 0, patch = 1, componentRelease = 95)),"
      " groupHeader = (sequenceNumber = 4242, groupWord1 = 7, groupWord2 = 4294967295),"
      " block0 = (point0 = (nanosecsSinceFrame = -5, pointIndex = 268435455, x = 1.5,"
      "   y = -2.25, z = 3.125, radialVel = 0.5, snrLinear = 12.5, calibratedReflectance = 0.75,"
      "   noiseMeanEstimate = 0.125, minRampSnr = 6, dropReason = valid),"
      "   point7 = (x = nan, y = inf, z = -inf, dropReason = syntheticDrop)),"
      " block3 = (point7 = (pointIndex = 4097, dropReason = noise)))\n";
  auto bytes = run_capnp("encode", "point_group.capnp", "PointGroup", as_bytes(text));
  ASSERT_TRUE(bytes.has_value());

  PointGroupWrapper group;
  group.point(20).x = 5.0f;  // overwritten by the absent block
  auto status = group.update_from_buffer(*bytes);
  ASSERT_TRUE(status.ok()) << status.error().text();
  const auto& h = group.header;
  EXPECT_EQ(h.message_type, MessageType::PointGroup);
  // The device number appears with three digits in the device id.
  EXPECT_EQ(h.device_id(), "TPQ-012");
  EXPECT_EQ(h.frame_index, 77u);
  EXPECT_EQ(h.timestamp_seconds, 1700000000);
  EXPECT_EQ(h.timestamp_nanoseconds, 123456789);
  EXPECT_EQ(h.proto_version.to_verbose_string(), "0.2.2 (Proto)");
  EXPECT_EQ(h.hdl_version.to_verbose_string(), "2.0.1 (Unknown)");  // 0x5F
  // apiVersion is absent from the text, so it decodes as a default-constructed version.
  EXPECT_EQ(h.api_version, OrluneVersionWrapper{});
  EXPECT_EQ(group.sequence_number, 4242u);
  EXPECT_EQ(group.group_word_1, 7u);
  EXPECT_EQ(group.group_word_2, 4294967295u);

  const auto& p = group.point(0);
  EXPECT_EQ(p.nanosecs_since_frame, -5);
  EXPECT_EQ(p.point_index, 268435455u);
  EXPECT_EQ(p.x, 1.5f);
  EXPECT_EQ(p.y, -2.25f);
  EXPECT_EQ(p.z, 3.125f);
  EXPECT_EQ(p.radial_vel, 0.5f);
  EXPECT_EQ(p.snr_linear, 12.5f);
  EXPECT_EQ(p.calibrated_reflectance, 0.75f);
  EXPECT_EQ(p.noise_mean_estimate, 0.125f);
  EXPECT_EQ(p.min_ramp_snr, 6.0f);
  EXPECT_TRUE(p.is_valid());
  EXPECT_TRUE(std::isnan(group.point(7).x));
  EXPECT_EQ(group.point(7).y, std::numeric_limits<float>::infinity());
  EXPECT_EQ(group.point(7).z, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(group.point(7).drop_reason, kDropReasonSyntheticDrop);
  EXPECT_EQ(group.point(31).drop_reason, kDropReasonNoise);
  EXPECT_EQ(group.point(31).point_index, 4097u);
  // Point 20 is block 2 point 4 (2*8+4). Its earlier x is cleared, so decoding replaces the whole
  // group instead of merging into it.
  EXPECT_EQ(group.point(20).x, 0.0f);
  EXPECT_FALSE(group.point(20).is_valid());
}

TEST_F(CapnpTool, WeDecodeItsFrames) {
  struct Case {
    std::size_t points;
  };
  const Case kCases[] = {{0}, {5}, {2500}};  // capnp's own builder: several segments at 2500
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.points);
    const OrluneFrameWrapper expected = sample_frame(c.points);
    auto bytes = run_capnp("encode", "orlune_frame.capnp", "OrluneFrame",
                           as_bytes(expected_short_text(expected)));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ((*bytes)[0] != 0, c.points > 1000);
    // Starting from a 7-point frame checks that decoding replaces the point list, including
    // shrinking it to 0 points.
    OrluneFrameWrapper frame = sample_frame(7);
    auto status = frame.update_from_buffer(*bytes);
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_EQ(frame.header, expected.header);
    EXPECT_EQ(frame.config.full_config, expected.config.full_config);
    ASSERT_EQ(frame.points.size(), expected.points.size());
    for (std::size_t i = 0; i < frame.points.size(); ++i) {
      // Points are compared through their printed text, so the float fields must agree as printed.
      ASSERT_EQ(short_point(frame.points[i]), short_point(expected.points[i])) << i;
    }
  }
}

TEST_F(CapnpTool, ItsValuesOutsideOurRulesAreRefusedOrCleared) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: decodes
  };
  // Invalid UTF-8 in the config is refused, and the message gives the offset of the bad byte after
  // "ok". A synthetic-drop point next to an ordinary one still decodes.
  const Case kCases[] = {
      {"(config = (fullConfig = \"ok\\xff\"))\n", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"(points = [(dropReason = syntheticDrop), (x = 1)])\n", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto bytes = run_capnp("encode", "orlune_frame.capnp", "OrluneFrame", as_bytes(c.text));
    ASSERT_TRUE(bytes.has_value());
    OrluneFrameWrapper frame;
    auto status = frame.update_from_buffer(*bytes);
    if (c.error != nullptr) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text(), c.error);
    } else {
      ASSERT_TRUE(status.ok()) << status.error().text();
    }
  }
  // device type -2 reads as 0.
  auto bytes = run_capnp("encode", "orlune_frame.capnp", "OrluneFrame",
                         as_bytes("(header = (deviceType = -2, deviceNumber = 3))\n"));
  ASSERT_TRUE(bytes.has_value());
  OrluneFrameWrapper frame;
  ASSERT_TRUE(frame.update_from_buffer(*bytes).ok());
  EXPECT_EQ(frame.header.device_type, 0);
  EXPECT_EQ(frame.header.device_id(), "\?\?\?-003");
}

}  // namespace
}  // namespace orl
