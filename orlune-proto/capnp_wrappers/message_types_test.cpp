/*
 * GoogleTest checks for the message types' text output and point index packing. Most tests walk a
 * table of cases, with SCOPED_TRACE naming the failing case. The frame summary is checked whole
 * for small frames, line by line for timestamps and sample-point limits, and value by value for
 * float rounding. A final test redirects file descriptor 1 into a temporary file to capture what
 * print_info writes.
 */
#include "orlune-proto/capnp_wrappers/message_types.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orl {
namespace {

TEST(Version, Texts) {
  struct Case {
    OrluneVersionWrapper version;
    const char* text;
    const char* verbose;
  };
  // Release types 0 and 5 both print no suffix. Components 0..4 map to their names, and component
  // 0 prints "Unknown".
  const Case kCases[] = {
      {kApiVersion, "0.3.5", "0.3.5 (API)"},
      {kProtoVersion, "0.2.2", "0.2.2 (Proto)"},
      {{0, 4, 1, 2, 0}, "1.2.0-rc", "1.2.0-rc (Unknown)"},
      {{3, 1, 1, 2, 3}, "1.2.3-dev", "1.2.3-dev (Firmware)"},
      {{4, 0, 1, 2, 3}, "1.2.3", "1.2.3 (HDL)"},
      {{1, 5, 1, 2, 3}, "1.2.3", "1.2.3 (Proto)"},
      {{2, 2, 255, 0, 255}, "255.0.255-alpha", "255.0.255-alpha (API)"},
      {{0, 3, 0, 0, 0}, "0.0.0-beta", "0.0.0-beta (Unknown)"},
      {{0, 6, 0, 0, 1}, "0.0.1-deprecated", "0.0.1-deprecated (Unknown)"},
      {{0, 7, 9, 9, 9}, "9.9.9-legacy", "9.9.9-legacy (Unknown)"},
      {{}, "0.0.0", "0.0.0 (Unknown)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.version.to_string(), c.text);
    EXPECT_EQ(c.version.to_verbose_string(), c.verbose);
  }
}

TEST(MessageTypeName, Names) {
  EXPECT_EQ(message_type_name(MessageType::Unknown), "Unknown");
  EXPECT_EQ(message_type_name(MessageType::PointGroup), "PointGroup");
  EXPECT_EQ(message_type_name(MessageType::OrluneFrame), "OrluneFrame");
  EXPECT_EQ(message_type_name(MessageType::Heartbeat), "Heartbeat");
}

// Covers both ends of the packing: the widest valid input and elevations at or above 4096.
TEST(PointIndex, Components) {
  struct Case {
    std::uint16_t azimuth;
    std::uint16_t elevation;
    bool ok;
    std::uint32_t index;
  };
  // The widest case traces as 65535 * 4096 + 4095 = 268435455.
  const Case kCases[] = {
      {0, 0, true, 0},
      {1, 0, true, 4096},
      {0, 4095, true, 4095},
      {65535, 4095, true, 268435455},
      {3, 7, true, 3 * 4096 + 7},
      {0, 4096, false, 0},
      {65535, 65535, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.azimuth << "/" << c.elevation);
    PointDataWrapper p;
    // These sentinel fields show that set_point_index_components changes only point_index, and
    // that it leaves point_index alone on failure.
    p.point_index = 77;
    p.x = 1.5f;
    p.drop_reason = kDropReasonValid;
    auto status = p.set_point_index_components(c.azimuth, c.elevation);
    EXPECT_EQ(status.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(p.point_index, c.index);
    } else {
      EXPECT_EQ(status.error().text(), "Elevation must be less than 4096");
      EXPECT_EQ(p.point_index, 77u);
    }
    EXPECT_EQ(p.x, 1.5f);
    EXPECT_TRUE(p.is_valid());
  }
}

TEST(Defaults, AllZero) {
  const OrluneFrameWrapper frame;
  EXPECT_TRUE(frame.points.empty());
  EXPECT_EQ(frame.config.full_config, "");
  EXPECT_EQ(frame.header.device_id(), "\?\?\?-000");
  EXPECT_EQ(frame.header.message_type, MessageType::Unknown);
  EXPECT_FALSE(PointDataWrapper{}.is_valid());
  const PointGroupWrapper group;
  // Index 31 is block 3, point 7, the last slot of a group.
  EXPECT_EQ(group.point(31).x, 0.0f);
}

TEST(Config, SetFullConfigReplacesTheText) {
  OrluneSdlConfigWrapper config;
  config.set_full_config("first");
  config.set_full_config("second");
  EXPECT_EQ(config.full_config, "second");
}

// A frame without points still prints the eight header lines and the "Sample points:" line.
TEST(FrameInfo, DefaultFramePrintsNineLines) {
  EXPECT_EQ(OrluneFrameWrapper{}.info_text(),
            "Frame 0:\n"
            "  Device: \?\?\?-000\n"
            "  Points: 0\n"
            "  Timestamp: 0.000000000\n"
            "  Proto version: 0.0.0 (Unknown)\n"
            "  API version: 0.0.0 (Unknown)\n"
            "  Firmware version: 0.0.0 (Unknown)\n"
            "  HDL version: 0.0.0 (Unknown)\n"
            "  Sample points:\n");
}

PointDataWrapper point_at(std::int32_t ns, float x, float y, float z, float snr, float vel) {
  PointDataWrapper p;
  p.nanosecs_since_frame = ns;
  p.x = x;
  p.y = y;
  p.z = z;
  p.snr_linear = snr;
  p.radial_vel = vel;
  return p;
}

// Traces: device_type -1 gives "EMU", and number 7 pads to "007". Firmware {3,4,1,2,0} gives
// "1.2.0-rc (Firmware)", and HDL {4,1,0,9,12} gives "0.9.12-dev (HDL)". The tiny negative velocity
// keeps its sign as "-0.00". 99.999 rounds to "100.00". 1e10 prints in full fixed notation, with
// no exponent.
TEST(FrameInfo, ThreePointFrame) {
  OrluneFrameWrapper frame;
  frame.header.frame_index = 4294967295u;
  frame.header.device_type = -1;
  frame.header.device_number = 7;
  frame.header.timestamp_seconds = 1700000000;
  frame.header.timestamp_nanoseconds = 5;
  frame.header.proto_version = kProtoVersion;
  frame.header.api_version = kApiVersion;
  frame.header.firmware_version = {3, 4, 1, 2, 0};
  frame.header.hdl_version = {4, 1, 0, 9, 12};
  frame.points = {point_at(0, 1.0f, -2.5f, 1000.0f, 12.345f, -0.004f),
                  point_at(-250, 0.0005f, 1.0005f, -0.0f, 0.0f, 99.999f),
                  point_at(2147483647, 123456.789f, -1e-6f, 7.0f, 1e10f, -1e10f)};
  EXPECT_EQ(frame.info_text(),
            "Frame 4294967295:\n"
            "  Device: EMU-007\n"
            "  Points: 3\n"
            "  Timestamp: 1700000000.000000005\n"
            "  Proto version: 0.2.2 (Proto)\n"
            "  API version: 0.3.5 (API)\n"
            "  Firmware version: 1.2.0-rc (Firmware)\n"
            "  HDL version: 0.9.12-dev (HDL)\n"
            "  Sample points:\n"
            "    Point 0: 0 (1.000, -2.500, 1000.000), SNR: 12.35, Radial vel: -0.00\n"
            "    Point 1: -250 (0.001, 1.000, -0.000), SNR: 0.00, Radial vel: 100.00\n"
            "    Point 2: 2147483647 (123456.789, -0.000, 7.000), SNR: 10000000000.00, "
            "Radial vel: -10000000000.00\n");
}

// With 20 points only indices 0..4 appear, so the text has 9 + 5 = 14 newlines.
TEST(FrameInfo, AtMostFiveSamplePoints) {
  OrluneFrameWrapper frame;
  frame.points.resize(20);
  for (int i = 0; i < 20; ++i) frame.points[i] = point_at(i, 1.0f * i, 0, 0, 0, 0);
  const std::string text = frame.info_text();
  EXPECT_NE(text.find("  Points: 20\n"), std::string::npos);
  EXPECT_NE(text.find("    Point 4: 4 (4.000, 0.000, 0.000), SNR: 0.00, Radial vel: 0.00\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Point 5:"), std::string::npos);
  std::size_t lines = 0;
  for (char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 9u + 5u);
}

// The extreme case uses the smallest int64 and int32 values, so neither part is clamped or
// wrapped.
TEST(FrameInfo, Timestamps) {
  struct Case {
    std::int64_t seconds;
    std::int32_t nanoseconds;
    const char* line;
  };
  // A negative nanosecond count keeps its sign inside the nine characters.
  const Case kCases[] = {
      {0, 0, "  Timestamp: 0.000000000\n"},
      {1, 999999999, "  Timestamp: 1.999999999\n"},
      {-1, -5, "  Timestamp: -1.-00000005\n"},
      {12, -123456789, "  Timestamp: 12.-123456789\n"},
      {0, 2147483647, "  Timestamp: 0.2147483647\n"},
      {-9223372036854775807 - 1, -2147483647 - 1,
       "  Timestamp: -9223372036854775808.-2147483648\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    OrluneFrameWrapper frame;
    frame.header.timestamp_seconds = c.seconds;
    frame.header.timestamp_nanoseconds = c.nanoseconds;
    EXPECT_NE(frame.info_text().find(c.line), std::string::npos) << frame.info_text();
  }
}

// Each value goes into both x (three decimals) and snr_linear (two decimals), so one case checks
// both precisions.
TEST(FrameInfo, FloatFormatting) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    const char* three;  // {:.3}, as x
    const char* two;    // {:.2}, as SNR
  };
  // As an example of ties to even, 0.375 at two decimals becomes "0.38" because 8 is even, while
  // 0.0625 at three becomes "0.062".
  const Case kCases[] = {
      // Exact binary ties round to even.
      {0.0625f, "0.062", "0.06"},
      {0.125f, "0.125", "0.12"},
      {0.375f, "0.375", "0.38"},
      {0.3125f, "0.312", "0.31"},
      {0.1875f, "0.188", "0.19"},
      {-0.0625f, "-0.062", "-0.06"},
      {2.5f, "2.500", "2.50"},
      // Not ties once the float's exact value is seen.
      {0.005f, "0.005", "0.00"},   // 0.004999999888...
      {1.0005f, "1.000", "1.00"},  // 1.000499963...
      {0.0005f, "0.001", "0.00"},  // 0.000500000024...
      {kNaN, "NaN", "NaN"},
      {-kNaN, "NaN", "NaN"},
      {kInf, "inf", "inf"},
      {-kInf, "-inf", "-inf"},
      {-0.0f, "-0.000", "-0.00"},
      {3.4028235e38f, "340282346638528859811704183484516925440.000",
       "340282346638528859811704183484516925440.00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.three);
    OrluneFrameWrapper frame;
    frame.points = {point_at(1, c.value, 0, 0, c.value, 0)};
    const std::string expected = std::string("    Point 0: 1 (") + c.three +
                                 ", 0.000, 0.000), SNR: " + c.two + ", Radial vel: 0.00\n";
    const std::string text = frame.info_text();
    EXPECT_EQ(text.substr(text.find("    Point 0")), expected);
  }
}

// print_info writes to file descriptor 1 itself, not through a stdio buffer.
TEST(FrameInfo, PrintInfoWritesToFileDescriptorOne) {
  OrluneFrameWrapper frame;
  frame.header.frame_index = 31;
  frame.points = {point_at(1, 2, 3, 4, 5, 6)};

  // mkstemp replaces the X's in this writable array with a unique name and opens the file.
  char path[] = "/tmp/orl_print_info_XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // Flushes pending stdio output first, so that nothing buffered earlier ends up in the capture
  // file.
  std::fflush(stdout);
  // Keeps a copy of the real descriptor 1 so it can be restored after the capture.
  const int saved = dup(1);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(file, 1), 1);
  frame.print_info();
  // Restores descriptor 1 before any reading, so later test output goes to the real stdout again.
  dup2(saved, 1);
  close(saved);

  std::string written;
  char chunk[512];
  // Rewinds to the start, because the write through descriptor 1 moved the offset it shares with
  // `file`.
  lseek(file, 0, SEEK_SET);
  // Reads in 512-byte chunks, capped at 64 rounds, until end of file or an error.
  for (int rounds = 0; rounds < 64; ++rounds) {
    const ssize_t n = read(file, chunk, sizeof chunk);
    if (n <= 0) break;
    written.append(chunk, static_cast<std::size_t>(n));
  }
  close(file);
  // Removes the temporary file once its contents have been read.
  unlink(path);
  EXPECT_EQ(written, frame.info_text());
}

}  // namespace
}  // namespace orl
