/*
 * Checks that the frame, point-group, header and point wrappers convert to and from Cap'n Proto
 * messages without changing a bit, and fail on bad input the way the tests expect. Frames are
 * sized with serialized_size, written by serialize_to_buffer into a caller's buffer, and read back
 * with update_from_buffer into a wrapper that already holds other data, so stale values would
 * show. Other messages are built by hand through MallocMessageBuilder and the AnyStruct and
 * AnyPointer builders, to get element sizes, segment splits and enum values the wrappers never
 * write. Points are compared as raw bytes, and point-group decoding is checked against
 * reference_group, which reads through the generated getters. The malformed-input cases compare
 * exact error texts and check that a failed read leaves the target as it was.
 */
#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Flattens a built message with messageToFlatArray (segment table, then every segment) into bytes,
// so hand-built messages can be given to update_from_buffer like received data.
Bytes to_bytes(capnp::MessageBuilder& message) {
  auto words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  return Bytes(bytes.begin(), bytes.end());
}

// Reads four bytes at `at` with memcpy, so `at` need not be aligned; there is no bounds check, so
// at + 4 must not exceed b.size(). The Cap'n Proto segment table is little-endian, so the value is
// a table entry only on a little-endian host.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Bit copies through memcpy, so NaN payloads and signalling bits come through unchanged; a numeric
// conversion could alter them.
float float_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The inverse of float_bits: the exact bit pattern of f, so two floats can be compared as bits
// rather than as values.
std::uint32_t bits_of(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

template <typename StructBuilder>
capnp::AnyStruct::Builder any_struct(StructBuilder builder) {
  // Views a generated struct builder as an untyped one. This gives raw access to its data and
  // pointer sections, for example pointer slot 2 of an OrluneFrame, which holds the point list.
  return capnp::AnyStruct::Builder(kj::mv(builder));
}

bool same_point(const PointDataWrapper& a, const PointDataWrapper& b) {
  // Compares the first kPointWireBytes bytes, so a NaN equals the same NaN and -0 differs from +0,
  // unlike a float ==; bytes of the wrapper past that length are not compared.
  return std::memcmp(&a, &b, kPointWireBytes) == 0;
}

void expect_same_frame(const OrluneFrameWrapper& a, const OrluneFrameWrapper& b) {
  EXPECT_EQ(a.header, b.header);
  EXPECT_EQ(a.config.full_config, b.config.full_config);
  // ASSERT stops the test before the loop could index past the shorter list.
  ASSERT_EQ(a.points.size(), b.points.size());
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    // ASSERT ends at the first differing point, so a broken decode of thousands of points reports
    // one failure rather than thousands.
    ASSERT_TRUE(same_point(a.points[i], b.points[i])) << "point " << i;
  }
}

// A frame whose points use every field, with float bit patterns that a value-based copy would
// change: NaNs with payloads (quiet and signalling, both signs), -0, infinities, denormals.
OrluneFrameWrapper varied_frame(std::size_t count) {
  // The header takes extreme values (negative seconds and nanoseconds, the largest frame index and
  // device number, device type -1) so that sign and width errors show in a round trip.
  OrluneFrameWrapper frame;
  frame.header.message_type = MessageType::OrluneFrame;
  frame.header.timestamp_seconds = -1234567890123;
  frame.header.timestamp_nanoseconds = -999999999;
  frame.header.frame_index = 0xFFFFFFFFu;
  frame.header.device_number = 65535;
  frame.header.device_type = -1;
  frame.header.proto_version = kProtoVersion;
  frame.header.api_version = kApiVersion;
  frame.header.firmware_version = {3, 7, 255, 254, 253};
  frame.header.hdl_version = {4, 1, 0, 0, 1};
  // Holds a multi-byte UTF-8 sequence and an embedded NUL; sizeof - 1 drops only the terminating
  // NUL, and the explicit length keeps the text after the embedded one, which a C-string copy
  // would cut off.
  static constexpr char kConfig[] = "mode=scan\nrate=10 Hz \xC2\xB5s\0after a NUL";
  frame.config.set_full_config(std::string(kConfig, sizeof(kConfig) - 1));
  const std::uint32_t specials[] = {0x7FC00001u, 0xFFC12345u, 0x7F800001u, 0xFFBFFFFFu,
                                    0x80000000u, 0x7F800000u, 0xFF800000u, 0x00000001u};
  // A fixed seed makes varied_frame(n) give the same frame on every call and run, so two calls
  // with one count compare equal.
  std::mt19937 rng(12345);
  frame.points.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& p = frame.points[i];
    p.nanosecs_since_frame = static_cast<std::int32_t>(rng());
    p.point_index = static_cast<std::uint32_t>(rng());
    // Treats the eight float fields starting at x as one array, so the wrapper must keep them
    // contiguous and in this order.
    float* floats = &p.x;
    for (int f = 0; f < 8; ++f) {
      // About one float in four takes a special bit pattern; the others take random bits, which
      // also produce NaNs and denormals at random.
      floats[f] = (rng() % 4 == 0) ? float_bits(specials[rng() % 8]) : float_bits(rng());
    }
    // Cycles through every drop reason from 0 to kDropReasonCount - 1, so point i has reason i %
    // kDropReasonCount.
    p.drop_reason = static_cast<std::uint16_t>(i % kDropReasonCount);
  }
  return frame;
}

// ---- framing and round trips -------------------------------------------------------------

TEST(FrameSerialize, DefaultFrameIsOneSegmentAndRoundTrips) {
  const OrluneFrameWrapper frame;
  // A buffer far larger than the message, filled with 0xEE, so the returned length, not the buffer
  // size, must mark where the message ends.
  Bytes buf(4096, 0xEE);
  auto n = frame.serialize_to_buffer(buf);
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(*n, frame.serialized_size());
  // One segment: segment count - 1 = 0, then the segment's size in words, then the words.
  EXPECT_EQ(le32(buf, 0), 0u);
  // A one-segment message is an 8-byte table followed by its words; for example, a 20-word segment
  // gives 8 + 160 = 168 bytes.
  EXPECT_EQ(*n, 8 + 8 * std::size_t{le32(buf, 4)});

  // The target starts with 100 points and a full header, so the decode must clear the points and
  // overwrite every header field to match the default frame.
  OrluneFrameWrapper back = varied_frame(100);
  ASSERT_TRUE(back.update_from_buffer(std::span(buf.data(), *n)).ok());
  expect_same_frame(back, frame);
}

TEST(FrameSerialize, EmptyFrameWritesHeaderAndConfigButNoPointList) {
  OrluneFrameWrapper frame;
  Bytes buf(4096);
  auto n = frame.serialize_to_buffer(buf);
  ASSERT_TRUE(n.ok());
  // Reads the written bytes with Cap'n Proto's own reader, so the test inspects the raw layout
  // rather than the wrapper's view of it.
  kj::ArrayPtr<const capnp::word> words(reinterpret_cast<const capnp::word*>(buf.data()),
                                        *n / sizeof(capnp::word));
  capnp::FlatArrayMessageReader reader(words);
  auto root = reader.getRoot<wire::OrluneFrame>();
  EXPECT_TRUE(root.hasHeader());
  EXPECT_TRUE(root.hasConfig());
  EXPECT_TRUE(root.getConfig().hasFullConfig());
  EXPECT_TRUE(root.getHeader().hasTimestamp());
  EXPECT_TRUE(root.getHeader().hasHdlVersion());
  // Header and config structs are written even when they hold defaults, but an empty point list
  // leaves its pointer null.
  EXPECT_FALSE(root.hasPoints());
}

TEST(FrameSerialize, ThousandsOfPointsUseSeveralSegmentsAndRoundTripBitIdentical) {
  const OrluneFrameWrapper frame = varied_frame(5000);
  Bytes buf(frame.serialized_size());
  auto n = frame.serialize_to_buffer(buf);
  ASSERT_TRUE(n.ok()) << n.error().text();
  ASSERT_EQ(*n, buf.size());
  // The first table entry holds the segment count minus one.
  const std::uint32_t segments = le32(buf, 0) + 1;
  EXPECT_GT(segments, 1u);
  // The segment table describes the whole buffer.
  std::size_t words = segments / 2 + 1;
  for (std::uint32_t s = 0; s < segments; ++s) words += le32(buf, 4 + 4 * s);
  EXPECT_EQ(words * 8, *n);

  OrluneFrameWrapper back;
  ASSERT_TRUE(back.update_from_buffer(buf).ok());
  expect_same_frame(back, frame);
  EXPECT_EQ(bits_of(back.points[0].x), bits_of(frame.points[0].x));
}

TEST(FrameSerialize, SegmentsFollowTheFirstSegmentSizeAndCapnpGrowth) {
  // A frame built with Cap'n Proto's own builder of the same first-segment size must come out
  // with the same segment table.
  const OrluneFrameWrapper frame = varied_frame(23040);
  // Cap'n Proto's own builder with the same first-segment size and its default growth is the
  // reference for how segments are split.
  capnp::MallocMessageBuilder reference(kFirstSegmentWords);
  ASSERT_TRUE(to_proto_builder(frame, reference.initRoot<wire::OrluneFrame>()).ok());
  const Bytes expected = to_bytes(reference);

  Bytes buf(frame.serialized_size());
  auto n = frame.serialize_to_buffer(buf);
  ASSERT_TRUE(n.ok());
  // Byte-for-byte equality means the serializer must choose the same segment sizes and object
  // placement as the reference builder, not just produce an equivalent message.
  EXPECT_EQ(buf, expected);
}

TEST(FrameSerialize, BufferOneByteShortFailsAndIsUntouched) {
  const OrluneFrameWrapper frame = varied_frame(3);
  const std::size_t size = frame.serialized_size();
  ASSERT_GT(size, 0u);

  // One byte short must fail with the exact text, and the 0xAB fill must stay, so the size check
  // comes before any byte is written.
  Bytes small(size - 1, 0xAB);
  auto n = frame.serialize_to_buffer(small);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text(), "Buffer too small");
  EXPECT_EQ(small, Bytes(size - 1, 0xAB));

  Bytes empty;
  // An empty span fails as well.
  EXPECT_FALSE(frame.serialize_to_buffer(empty).ok());

  // Exactly enough: the message is written and the bytes after the given length stay.
  Bytes larger(size + 16, 0xCD);
  // The span ends at exactly the message length inside a larger buffer; the 16 bytes after it must
  // keep their 0xCD fill.
  n = frame.serialize_to_buffer(std::span(larger.data(), size));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, size);
  EXPECT_EQ(Bytes(larger.begin() + size, larger.end()), Bytes(16, 0xCD));
  OrluneFrameWrapper back;
  ASSERT_TRUE(back.update_from_buffer(std::span(larger.data(), size)).ok());
  expect_same_frame(back, frame);
}

TEST(FrameDecode, ReplacesAllPointsOfTheTarget) {
  const OrluneFrameWrapper three = varied_frame(3);
  Bytes buf(three.serialized_size());
  ASSERT_TRUE(three.serialize_to_buffer(buf).ok());
  OrluneFrameWrapper target = varied_frame(100);
  // A 3-point message read into a 100-point frame must leave exactly 3 points.
  ASSERT_TRUE(target.update_from_buffer(buf).ok());
  expect_same_frame(target, three);
}

TEST(FrameDecode, TrailingBytesAreIgnored) {
  const OrluneFrameWrapper frame = varied_frame(7);
  Bytes buf(frame.serialized_size());
  ASSERT_TRUE(frame.serialize_to_buffer(buf).ok());
  Bytes padded = buf;
  // The segment table fixes where the message ends, so the 100 extra bytes must not be read or
  // change the result.
  for (int i = 0; i < 100; ++i) padded.push_back(static_cast<std::uint8_t>(0xFF - i));
  OrluneFrameWrapper a, b;
  ASSERT_TRUE(a.update_from_buffer(buf).ok());
  ASSERT_TRUE(b.update_from_buffer(padded).ok());
  expect_same_frame(a, b);
}

TEST(FrameDecode, UnalignedInputDecodesLikeAligned) {
  // 2000 points span several segments, so segments after the first are also read from shifted
  // addresses.
  const OrluneFrameWrapper frame = varied_frame(2000);  // several segments
  Bytes buf(frame.serialized_size());
  ASSERT_TRUE(frame.serialize_to_buffer(buf).ok());
  for (std::size_t offset = 1; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    Bytes shifted(offset, 0x55);
    shifted.insert(shifted.end(), buf.begin(), buf.end());
    shifted.push_back(0x77);  // a trailing byte, as in a larger receive buffer
    OrluneFrameWrapper back;
    // The span starts at offsets 1 to 7, so the message is never word-aligned; the test comments
    // describe such input as read through a copy.
    ASSERT_TRUE(back.update_from_buffer(std::span(shifted.data() + offset, buf.size() + 1)).ok());
    expect_same_frame(back, frame);

    // A truncated message fails the same way at any alignment.
    OrluneFrameWrapper a, b;
    // Dropping the last word truncates the message; both reads must fail with the same error text,
    // whatever the alignment.
    auto aligned = a.update_from_buffer(std::span(buf.data(), buf.size() - 8));
    auto unaligned = b.update_from_buffer(std::span(shifted.data() + offset, buf.size() - 8));
    ASSERT_FALSE(aligned.ok());
    ASSERT_FALSE(unaligned.ok());
    EXPECT_EQ(aligned.error().text(), unaligned.error().text());
  }
}

// kMaxReadableFramePoints is exactly the boundary: the reader takes that many points back, and
// not one more; a configuration text takes its room from the points. check_readable agrees
// with the reader on both sides, from the frame and from its serialized bytes.
TEST(FrameDecode, LargestReadableFrameIsExact) {
  struct Case {
    std::size_t points;
    std::size_t config_bytes;
    bool readable;
  };
  // A 48-byte configuration pushes the message over the limit at one point fewer:
  // kMaxReadableFramePoints - 1 points with it still read, while kMaxReadableFramePoints points
  // with it do not.
  const Case kCases[] = {
      {kMaxReadableFramePoints, 0, true},
      {kMaxReadableFramePoints + 1, 0, false},
      {kMaxReadableFramePoints - 1, 48, true},
      {kMaxReadableFramePoints, 48, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.points << " points, " << c.config_bytes << " bytes");
    OrluneFrameWrapper frame;
    frame.points.resize(c.points);
    frame.config.full_config.assign(c.config_bytes, 'c');
    // check_readable on the wrapper must predict the result before any serialization, matching the
    // byte-based check and the real decode below.
    EXPECT_EQ(check_readable(frame).ok(), c.readable);
    Bytes buf(frame.serialized_size());
    auto written = frame.serialize_to_buffer(buf);
    ASSERT_TRUE(written.ok());
    // The byte-based check takes the written length and the point count, and its error text names
    // both the count and a word count of the written bytes / 8 - 2.
    auto from_bytes = check_readable(std::span(buf.data(), *written), c.points);
    EXPECT_EQ(from_bytes.ok(), c.readable);
    if (!c.readable) {
      EXPECT_EQ(from_bytes.error().text(),
                fmt::format("Frame of {} points is too large to be read back: its message of {} "
                            "words exceeds the reader's traversal limit of 8388608 words",
                            c.points, *written / 8 - 2));
    }
    OrluneFrameWrapper back;
    EXPECT_EQ(back.update_from_buffer(buf).ok(), c.readable);
  }
}

// The reader's traversal limit (8,388,608 words) bounds the frames the library can read back:
// at 6 words per point that is a little under 1.4 million points.
TEST(FrameDecode, TraversalLimitBoundsTheReadableFrame) {
  struct Case {
    std::size_t points;
    bool readable;
  };
  // 8,388,608 / 6 is about 1,398,101.3, so 1,398,102 points need 8,388,612 words for their
  // elements alone and fail. 1,398,000 points need 8,388,000 words, which leaves 608 words for the
  // header, config and pointers.
  const Case kCases[] = {{1398000, true}, {1398102, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.points);
    OrluneFrameWrapper frame;
    frame.points.resize(c.points);
    Bytes buf(frame.serialized_size());
    ASSERT_TRUE(frame.serialize_to_buffer(buf).ok());
    OrluneFrameWrapper back;
    auto status = back.update_from_buffer(buf);
    EXPECT_EQ(status.ok(), c.readable);
    if (!c.readable) {
      EXPECT_EQ(status.error().text(),
                "Exceeded message traversal limit.  See capnp::ReaderOptions.");
    }
    // The same at an odd address (a copy too large to keep around between calls).
    buf.insert(buf.begin(), 0x11);
    OrluneFrameWrapper odd;
    auto odd_status = odd.update_from_buffer(std::span(buf.data() + 1, buf.size() - 1));
    EXPECT_EQ(odd_status.ok(), c.readable);
    if (c.readable) {
      EXPECT_EQ(odd.points.size(), c.points);
    }
  }
}

TEST(FrameToBuilder, WritesIntoAnExistingPointList) {
  struct Case {
    const char* name;
    // 0 means the root has no point list before to_proto_builder runs.
    std::uint16_t data_words;  // of the list already in the builder; 0: none
    unsigned length;
  };
  // The existing list has elements smaller, equal to or larger than six words, and a length equal
  // to or different from the frame's 5 points; each case must still decode to the same frame.
  const Case kCases[] = {
      {"no list yet", 0, 0},
      {"6-word list, same length", 6, 5},
      {"8-word list, same length", 8, 5},
      {"4-word list, same length", 4, 5},
      {"6-word list, other length", 6, 9},
  };
  const OrluneFrameWrapper frame = varied_frame(5);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder m;
    auto root = m.initRoot<wire::OrluneFrame>();
    if (c.data_words != 0) {
      auto list =
          any_struct(root).getPointerSection()[2].initAsListOfAnyStruct(c.data_words, 0, c.length);
      for (unsigned i = 0; i < c.length; ++i) {
        auto data = list[i].getDataSection();
        std::memset(data.begin(), 0xEE, data.size());
      }
    }
    ASSERT_TRUE(to_proto_builder(frame, root).ok());
    OrluneFrameWrapper back;
    ASSERT_TRUE(back.update_from_buffer(to_bytes(m)).ok());
    expect_same_frame(back, frame);
    // Bytes 42..47 of every element are written as zeros.
    auto element = any_struct(root.getPoints()[4]).getDataSection();
    // A six-word element is 48 bytes; the numeric fields and drop reason end before byte 42, so
    // bytes 42 to 47 must be cleared rather than left at 0xEE.
    EXPECT_EQ(Bytes(element.begin() + 42, element.begin() + 48), Bytes(6, 0));
  }
}

// Conversions keep no shared state: threads serialize and decode their own frames at once.
TEST(Concurrency, ThreadsConvertDifferentFramesAtOnce) {
  constexpr int kThreads = 4;
  std::vector<OrluneFrameWrapper> frames;
  // Each thread gets its own frame of a different size: 1500, 2200, 2900 and 3600 points, which
  // span different numbers of segments.
  for (int t = 0; t < kThreads; ++t) frames.push_back(varied_frame(1500 + 700 * t));
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&frames, &good, t] {
      const OrluneFrameWrapper& frame = frames[t];
      // One spare byte leaves room to shift the message by one for the odd-address rounds.
      Bytes buf(frame.serialized_size() + 1);
      for (int round = 0; round < 40; ++round) {
        auto n = frame.serialize_to_buffer(buf);
        OrluneFrameWrapper back;
        // Every other round from an odd address (the per-thread copy).
        const std::size_t offset = round % 2;
        // memmove because the source and destination overlap; it moves the message up one byte so
        // the read starts at an odd address.
        if (n.ok() && offset == 1) std::memmove(buf.data() + 1, buf.data(), *n);
        // A failed round is skipped without counting, so any failure leaves that thread's total
        // below 40.
        if (!n.ok() || !back.update_from_buffer(std::span(buf.data() + offset, *n)).ok()) continue;
        bool same = back.points.size() == frame.points.size() && back.header == frame.header;
        for (std::size_t i = 0; same && i < back.points.size(); ++i) {
          same = same_point(back.points[i], frame.points[i]);
        }
        // A bool adds 1 for a round whose header and every point match byte for byte.
        good[t] += same;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(kThreads, 40));
}

// ---- hand-built messages -------------------------------------------------------------------

void fill_header(wire::OrluneHeader::Builder h, std::uint16_t type) {
  // Casting the raw number to the enum lets a test write values outside the schema, since the
  // generated setter stores the number as given.
  h.setMessageType(static_cast<wire::MessageType>(type));
  h.setFrameIndex(42);
  h.setDeviceNumber(7);
  h.setDeviceType(2);
  h.initTimestamp().setSeconds(1700000000);
}

// Block 1 sets point 0's x to 1.5 and point 3's drop reason to the given raw value; with eight
// points per block, these become points 8 and 11 of the group.
Bytes point_group_message(std::uint16_t type, std::uint16_t drop_at_block1_point3) {
  capnp::MallocMessageBuilder m;
  auto g = m.initRoot<wire::PointGroup>();
  fill_header(g.initHeader(), type);
  g.initGroupHeader().setSequenceNumber(99);
  auto block = g.initBlock1();
  block.initPoint0().setX(1.5f);
  block.initPoint3().setDropReason(static_cast<wire::DropReason>(drop_at_block1_point3));
  return to_bytes(m);
}

// Point i gets x = i + 0.5 and the raw drop reason drops[i]; the config is the plain text "cfg".
Bytes frame_message(std::uint16_t type, const std::vector<std::uint16_t>& drops) {
  capnp::MallocMessageBuilder m;
  auto f = m.initRoot<wire::OrluneFrame>();
  fill_header(f.initHeader(), type);
  f.initConfig().setFullConfig("cfg");
  auto list = f.initPoints(static_cast<unsigned>(drops.size()));
  for (unsigned i = 0; i < drops.size(); ++i) {
    list[i].setX(static_cast<float>(i) + 0.5f);
    list[i].setDropReason(static_cast<wire::DropReason>(drops[i]));
  }
  return to_bytes(m);
}

TEST(EnumValues, ValuesOutsideTheSchemaFailTheWholeMessage) {
  struct Case {
    const char* name;
    Bytes message;
    bool frame;
    const char* error;  // nullptr: decodes
  };
  // Message types up to 3 and drop reasons up to 21 decode, while 4, 22, 300 and 65535 fail with
  // Cap'n Proto's schema error text, for point groups and frames alike.
  const Case kCases[] = {
      {"group type 4", point_group_message(4, 1), false,
       "Enum value or union discriminant 4 was not present in the schema."},
      {"group type 65535", point_group_message(65535, 1), false,
       "Enum value or union discriminant 65535 was not present in the schema."},
      {"group type 3", point_group_message(3, 1), false, nullptr},
      {"group drop 22", point_group_message(1, 22), false,
       "Enum value or union discriminant 22 was not present in the schema."},
      {"group drop 21", point_group_message(1, 21), false, nullptr},
      {"frame type 4", frame_message(4, {1, 1}), true,
       "Enum value or union discriminant 4 was not present in the schema."},
      {"frame type 3", frame_message(3, {1, 1}), true, nullptr},
      {"frame drop 22", frame_message(2, {1, 21, 22, 1}), true,
       "Enum value or union discriminant 22 was not present in the schema."},
      {"frame drop 300", frame_message(2, {300}), true,
       "Enum value or union discriminant 300 was not present in the schema."},
      {"frame drop 21", frame_message(2, {21, 0, 16}), true, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Status status;
    if (c.frame) {
      OrluneFrameWrapper frame;
      status = frame.update_from_buffer(c.message);
    } else {
      PointGroupWrapper group;
      status = group.update_from_buffer(c.message);
    }
    if (c.error == nullptr) {
      // The streamed text is evaluated only on failure, so error() is not read for an ok status.
      EXPECT_TRUE(status.ok()) << status.error().text();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text(), c.error);
    }
  }
}

TEST(EnumValues, HeartbeatDecodesAndShowsItsName) {
  PointGroupWrapper group;
  ASSERT_TRUE(group.update_from_buffer(point_group_message(3, 1)).ok());
  // Type 3 is Heartbeat, and message_type_name gives its name.
  EXPECT_EQ(group.header.message_type, MessageType::Heartbeat);
  EXPECT_EQ(message_type_name(group.header.message_type), "Heartbeat");
  EXPECT_EQ(group.header.frame_index, 42u);
  EXPECT_EQ(group.sequence_number, 99u);
  // Block 1, point 0 is point 8 of the group, and block 1, point 3 is point 11.
  EXPECT_EQ(group.point(8).x, 1.5f);
  EXPECT_EQ(group.point(11).drop_reason, 1);
}

TEST(EnumValues, RefusedMessageTypeLeavesTheHeaderAsItWas) {
  OrluneFrameWrapper frame;
  frame.header.frame_index = 5;
  frame.header.device_number = 9;
  // The bad message type is refused before any header field is stored, so the earlier frame index
  // and device number stay.
  ASSERT_FALSE(frame.update_from_buffer(frame_message(4, {})).ok());
  EXPECT_EQ(frame.header.frame_index, 5u);
  EXPECT_EQ(frame.header.device_number, 9u);
}

TEST(EnumValues, RefusedDropReasonKeepsTheEarlierPoints) {
  OrluneFrameWrapper frame;
  // Points are stored in order until the bad one: with drops {1, 21, 22, 1}, the first two points
  // are kept and the 22 stops the read.
  ASSERT_FALSE(frame.update_from_buffer(frame_message(2, {1, 21, 22, 1})).ok());
  ASSERT_EQ(frame.points.size(), 2u);
  EXPECT_EQ(frame.points[1].drop_reason, 21);

  // On a single point the fields before the drop reason are already written.
  capnp::MallocMessageBuilder m;
  auto p = m.initRoot<wire::PointData>();
  p.setNanosecsSinceFrame(-3);
  p.setMinRampSnr(2.5f);
  p.setDropReason(static_cast<wire::DropReason>(22));
  PointDataWrapper point;
  // drop_reason starts at 16; it must keep 16 because the refused value is not stored, while the
  // fields read before it are.
  point.drop_reason = 16;
  ASSERT_FALSE(update_from_proto(point, m.getRoot<wire::PointData>().asReader()).ok());
  EXPECT_EQ(point.nanosecs_since_frame, -3);
  EXPECT_EQ(point.min_ramp_snr, 2.5f);
  EXPECT_EQ(point.drop_reason, 16);
}

TEST(HeaderDecode, VersionByteNibbles) {
  struct Case {
    std::uint8_t byte;
    std::uint8_t component;
    std::uint8_t release_type;
    const char* verbose;
  };
  // The high nibble of the byte is the component and the low nibble the release type; a nibble
  // outside the known values reads as 0, so 0x5F gives 0 and 0 and 0xF4 gives 0 and 4.
  const Case kCases[] = {
      {0x5F, 0, 0, "1.2.3 (Unknown)"},    {0x15, 1, 5, "1.2.3 (Proto)"},
      {0x48, 4, 0, "1.2.3 (HDL)"},        {0x27, 2, 7, "1.2.3-legacy (API)"},
      {0xF4, 0, 4, "1.2.3-rc (Unknown)"}, {0x31, 3, 1, "1.2.3-dev (Firmware)"},
      {0x00, 0, 0, "1.2.3 (Unknown)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    capnp::MallocMessageBuilder m;
    auto h = m.initRoot<wire::OrluneHeader>();
    for (auto v :
         {h.initProtoVersion(), h.initApiVersion(), h.initFirmwareVersion(), h.initHdlVersion()}) {
      v.setMajor(1);
      v.setMinor(2);
      v.setPatch(3);
      v.setComponentRelease(c.byte);
    }
    OrluneHeaderWrapper header;
    ASSERT_TRUE(update_from_proto(header, m.getRoot<wire::OrluneHeader>().asReader()).ok());
    for (const auto* v : {&header.proto_version, &header.api_version, &header.firmware_version,
                          &header.hdl_version}) {
      EXPECT_EQ(v->component, c.component);
      EXPECT_EQ(v->release_type, c.release_type);
      EXPECT_EQ(v->to_verbose_string(), c.verbose);
    }
  }
}

TEST(HeaderDecode, DeviceTypeOutsideTheKnownRangeReadsAsZero) {
  struct Case {
    std::int8_t wire;
    std::uint16_t number;
    std::int8_t stored;
    const char* id;
  };
  const Case kCases[] = {
      {-2, 5, 0, "\?\?\?-005"}, {-1, 7, -1, "EMU-007"},    {0, 0, 0, "\?\?\?-000"},
      {1, 1234, 1, "VRN-1234"}, {2, 42, 2, "TPQ-042"},     {3, 65535, 3, "QVT-65535"},
      {4, 1, 0, "\?\?\?-001"},  {127, 1, 0, "\?\?\?-001"}, {-128, 1, 0, "\?\?\?-001"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.wire));
    capnp::MallocMessageBuilder m;
    auto h = m.initRoot<wire::OrluneHeader>();
    h.setDeviceType(c.wire);
    h.setDeviceNumber(c.number);
    OrluneHeaderWrapper header;
    // Starting from 3 shows that an out-of-range type is overwritten with 0 rather than left as it
    // was.
    header.device_type = 3;
    ASSERT_TRUE(update_from_proto(header, m.getRoot<wire::OrluneHeader>().asReader()).ok());
    EXPECT_EQ(header.device_type, c.stored);
    EXPECT_EQ(header.device_id(), c.id);
  }
}

TEST(HeaderRoundTrip, EveryFieldThroughTheBuilder) {
  OrluneHeaderWrapper header = varied_frame(0).header;
  header.message_type = MessageType::Heartbeat;
  capnp::MallocMessageBuilder m;
  auto builder = m.initRoot<wire::OrluneHeader>();
  ASSERT_TRUE(to_proto_builder(header, builder).ok());
  // The firmware version starts {3, 7, ...}, so component 3 and release type 7 pack into one byte
  // as 3 * 16 + 7 = 0x37.
  EXPECT_EQ(builder.getFirmwareVersion().getComponentRelease(), 3 * 16 + 7);
  OrluneHeaderWrapper back;
  ASSERT_TRUE(update_from_proto(back, builder.asReader()).ok());
  // Reading back through the builder's reader must give a header equal in every field.
  EXPECT_EQ(back, header);
}

// A frame whose point list pointer is set by `make` (elements of some other layout).
template <typename Make>
Bytes frame_with_point_list(Make make) {
  // The frame has a header with frame index 1 and no config; `make` receives pointer slot 2 raw,
  // so it can put any list there.
  capnp::MallocMessageBuilder m;
  auto f = m.initRoot<wire::OrluneFrame>();
  f.initHeader().setFrameIndex(1);
  make(any_struct(f).getPointerSection()[2]);
  return to_bytes(m);
}

// Fills an element's data section with the values of point `i` (as far as it reaches).
void write_point_bytes(kj::ArrayPtr<kj::byte> data, std::size_t i) {
  // Point i has nanosecs i - 10, index i * 4096 + 3, float field f equal to i + 0.25f, and a valid
  // drop reason. For i = 3 that is -7, 12291 and floats 3.0, 3.25, and so on up to 4.75.
  PointDataWrapper p;
  p.nanosecs_since_frame = static_cast<std::int32_t>(i) - 10;
  p.point_index = static_cast<std::uint32_t>(i * 4096 + 3);
  float* floats = &p.x;
  for (int f = 0; f < 8; ++f) floats[f] = static_cast<float>(i) + 0.25f * f;
  p.drop_reason = kDropReasonValid;
  unsigned char bytes[48] = {};
  std::memcpy(bytes, &p, kPointWireBytes);
  // Bytes from the end of the point to 48 get 0xEE and anything past 48 gets 0xDD, so a reader
  // that takes bytes from the wrong place would see these values.
  for (std::size_t b = kPointWireBytes; b < 48; ++b) bytes[b] = 0xEE;  // unused, ignored
  // A shorter data section receives only its own length of the point's bytes, which is how the
  // short-element tests are built.
  if (data.size() != 0) std::memcpy(data.begin(), bytes, std::min<std::size_t>(data.size(), 48));
  for (std::size_t b = 48; b < data.size(); ++b) data[b] = 0xDD;
}

TEST(PointLayout, ElementsOfOtherSizesReadByTheZeroRule) {
  struct Case {
    const char* name;
    std::uint16_t data_words;
    std::uint16_t pointers;
    std::size_t fields_present;  // of the ten numeric fields
    bool drop_present;
  };
  // Four words hold 32 bytes: the two integers and six floats, so 8 fields. Five words hold all
  // ten 4-byte fields but not the drop reason, which needs six. Every field past the element's
  // data section must read as zero.
  const Case kCases[] = {
      {"4 words", 4, 0, 8, false},
      {"5 words", 5, 0, 10, false},
      {"6 words", 6, 0, 10, true},
      {"8 words", 8, 0, 10, true},
      {"6 words and a pointer", 6, 1, 10, true},
      {"no data", 0, 2, 0, false},
  };
  constexpr std::size_t kCount = 4;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes message = frame_with_point_list([&](capnp::AnyPointer::Builder ptr) {
      auto list = ptr.initAsListOfAnyStruct(c.data_words, c.pointers, kCount);
      for (std::size_t i = 0; i < kCount; ++i) write_point_bytes(list[i].getDataSection(), i);
    });
    // The target starts with 9 filled points, so any field not cleared by the decode shows as a
    // stale value.
    OrluneFrameWrapper frame = varied_frame(9);
    ASSERT_TRUE(frame.update_from_buffer(message).ok());
    ASSERT_EQ(frame.points.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      const auto& p = frame.points[i];
      const float* floats = &p.x;
      EXPECT_EQ(p.nanosecs_since_frame, c.fields_present >= 1 ? static_cast<int>(i) - 10 : 0);
      EXPECT_EQ(p.point_index, c.fields_present >= 2 ? i * 4096 + 3 : 0u);
      for (std::size_t f = 0; f < 8; ++f) {
        // Float f is numeric field f + 2.
        const float expected = f + 2 < c.fields_present ? static_cast<float>(i) + 0.25f * f : 0.0f;
        EXPECT_EQ(floats[f], expected) << "float field " << f;
      }
      EXPECT_EQ(p.drop_reason, c.drop_present ? kDropReasonValid : 0);
      // is_valid follows the drop reason, so it holds only when the reason could be read.
      EXPECT_EQ(p.is_valid(), c.drop_present);
    }
  }
}

TEST(PointLayout, PrimitiveListsInPlaceOfThePointList) {
  // Cap'n Proto lets a list of primitives stand for a list of structs whose data section is
  // that one element; only fields that lie wholly inside it are read.
  struct Case {
    const char* name;
    capnp::ElementSize size;
    std::int32_t nanosecs;
  };
  // Each byte is b % 8 + 1, so an element's bytes run 1 to 8. A 4-byte element then reads as
  // nanosecs 0x04030201, and an 8-byte element also gives point_index 0x08070605. Byte and 16-bit
  // elements are too short for the 4-byte field, so it reads 0.
  const Case kCases[] = {
      {"bytes", capnp::ElementSize::BYTE, 0},
      {"16-bit", capnp::ElementSize::TWO_BYTES, 0},
      {"32-bit", capnp::ElementSize::FOUR_BYTES, 0x04030201},
      {"64-bit", capnp::ElementSize::EIGHT_BYTES, 0x04030201},
      {"void", capnp::ElementSize::VOID, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes message = frame_with_point_list([&](capnp::AnyPointer::Builder ptr) {
      auto list = ptr.initAsAnyList(c.size, 3);
      auto raw = list.asReader().getRawBytes();
      // The builder owns these bytes, so casting away const writes into the message being built.
      auto* bytes = const_cast<kj::byte*>(raw.begin());
      for (std::size_t b = 0; b < raw.size(); ++b) bytes[b] = static_cast<kj::byte>(b % 8 + 1);
    });
    OrluneFrameWrapper frame;
    ASSERT_TRUE(frame.update_from_buffer(message).ok());
    ASSERT_EQ(frame.points.size(), 3u);
    EXPECT_EQ(frame.points[0].nanosecs_since_frame, c.nanosecs);
    EXPECT_EQ(frame.points[0].point_index,
              c.size == capnp::ElementSize::EIGHT_BYTES ? 0x08070605u : 0u);
    // x lies past the end of even an 8-byte element, so it and the drop reason read as zero.
    EXPECT_EQ(frame.points[2].x, 0.0f);
    EXPECT_EQ(frame.points[2].drop_reason, 0);
  }

  // A list of bits cannot stand for structs: Cap'n Proto refuses it.
  const Bytes bits = frame_with_point_list(
      [](capnp::AnyPointer::Builder ptr) { ptr.initAsAnyList(capnp::ElementSize::BIT, 3); });
  OrluneFrameWrapper frame;
  // A bit list must fail to decode as a point list.
  EXPECT_FALSE(frame.update_from_buffer(bits).ok());
}

TEST(PointLayout, ShortPointStructsInAPointGroup) {
  capnp::MallocMessageBuilder m;
  auto g = m.initRoot<wire::PointGroup>();
  auto pointers = any_struct(g.initBlock2()).getPointerSection();
  // Block 2's slot 5 gets a 4-word point holding only the first 32 bytes of point 3's values; slot
  // 6 gets a full 6-word point 4.
  write_point_bytes(pointers[5].initAsAnyStruct(4, 0).getDataSection(), 3);
  write_point_bytes(pointers[6].initAsAnyStruct(6, 0).getDataSection(), 4);
  PointGroupWrapper group;
  // Setting point 0 before the decode shows that a block absent from the message clears its
  // points.
  group.point(0).x = 9.0f;
  ASSERT_TRUE(group.update_from_buffer(to_bytes(m)).ok());
  const auto& short_point = group.point(2 * 8 + 5);
  // Group point 2 * 8 + 5 is block 2, slot 5. Its float field 5 is 3 + 0.25 * 5 = 4.25 and fits in
  // 4 words; the later floats and the drop reason do not, so they read as zero and the point is
  // not valid.
  EXPECT_EQ(short_point.calibrated_reflectance, 3.0f + 0.25f * 5);
  EXPECT_EQ(short_point.noise_mean_estimate, 0.0f);
  EXPECT_EQ(short_point.min_ramp_snr, 0.0f);
  EXPECT_FALSE(short_point.is_valid());
  EXPECT_TRUE(group.point(2 * 8 + 6).is_valid());
  // Absent blocks and points read as the all-zero point; absent header as the zero header.
  EXPECT_EQ(group.point(0).x, 0.0f);
  EXPECT_EQ(group.point(31).drop_reason, 0);
  EXPECT_EQ(group.header, OrluneHeaderWrapper{});
  EXPECT_EQ(group.sequence_number, 0u);
}

TEST(FrameDecode, AbsentPartsReadAsDefaults) {
  capnp::MallocMessageBuilder m;
  // A root with every pointer null.
  m.initRoot<wire::OrluneFrame>();  // no header, no config, no point list
  // Starting from a filled frame shows that an absent point list, config or header clears what was
  // there.
  OrluneFrameWrapper frame = varied_frame(4);
  ASSERT_TRUE(frame.update_from_buffer(to_bytes(m)).ok());
  EXPECT_TRUE(frame.points.empty());
  EXPECT_EQ(frame.config.full_config, "");
  EXPECT_EQ(frame.header, OrluneHeaderWrapper{});

  // A header without its timestamp and versions.
  capnp::MallocMessageBuilder m2;
  // A header with only the frame index set; its absent timestamp and version structs must read as
  // zeros, not keep the earlier frame's values.
  m2.initRoot<wire::OrluneFrame>().initHeader().setFrameIndex(8);
  frame = varied_frame(1);
  ASSERT_TRUE(frame.update_from_buffer(to_bytes(m2)).ok());
  EXPECT_EQ(frame.header.frame_index, 8u);
  EXPECT_EQ(frame.header.timestamp_seconds, 0);
  EXPECT_EQ(frame.header.api_version, OrluneVersionWrapper{});
}

TEST(ConfigDecode, InvalidUtf8FailsAndKeepsTheOldText) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: valid
  };
  // Each bad text gives an exact error naming the index where the bad sequence starts; a sequence
  // cut off at the end of the text is reported as incomplete.
  const Case kCases[] = {
      {"plain", nullptr},
      {"\xC2\xB5s and \xF0\x9F\x98\x80", nullptr},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"x\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"abc\xF0\x9F\x41", "invalid utf-8 sequence of 2 bytes from index 3"},
      {"\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    capnp::MallocMessageBuilder m;
    m.initRoot<wire::OrluneFrame>().initConfig().setFullConfig(
        capnp::Text::Reader(c.text.data(), c.text.size()));
    OrluneFrameWrapper frame;
    // "previous" must survive every failing case, so the text is checked before it replaces the
    // old value.
    frame.config.full_config = "previous";
    auto status = frame.update_from_buffer(to_bytes(m));
    if (c.error == nullptr) {
      ASSERT_TRUE(status.ok()) << status.error().text();
      EXPECT_EQ(frame.config.full_config, c.text);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text(), c.error);
      EXPECT_EQ(frame.config.full_config, "previous");
    }
  }
}

// ---- point groups: the decoder against Cap'n Proto's reader -----------------------------

// The point group as update_from_proto reads it through Cap'n Proto's generated getters.
Status reference_group(PointGroupWrapper& group, const Bytes& bytes) {
  try {
    // Copying into uint64_t storage gives the word alignment FlatArrayMessageReader needs; any
    // trailing bytes short of a whole word are dropped.
    std::vector<std::uint64_t> words(bytes.size() / 8);
    // The guard avoids a memcpy from or to the data() of an empty vector.
    if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 8);
    capnp::ReaderOptions options;
    // The same traversal and nesting limits as the wrapper's reader, so both must accept and
    // reject the same messages.
    options.traversalLimitInWords = kTraversalLimitWords;
    options.nestingLimit = kNestingLimit;
    capnp::FlatArrayMessageReader reader(
        kj::arrayPtr(reinterpret_cast<const capnp::word*>(words.data()), words.size()), options);
    return update_from_proto(group, reader.getRoot<wire::PointGroup>());
  } catch (const kj::Exception& e) {
    // Cap'n Proto reports failures as kj exceptions; only the description is kept, so its text can
    // be compared with the decoder's.
    return Error(e.getDescription().cStr());
  }
}

void expect_same_group(const PointGroupWrapper& a, const PointGroupWrapper& b) {
  // EXPECT rather than ASSERT, so every differing field and point of the group is reported.
  EXPECT_EQ(a.header, b.header);
  EXPECT_EQ(a.sequence_number, b.sequence_number);
  EXPECT_EQ(a.group_word_1, b.group_word_1);
  EXPECT_EQ(a.group_word_2, b.group_word_2);
  for (std::size_t i = 0; i < PointGroupWrapper::kPointCount; ++i) {
    EXPECT_TRUE(same_point(a.point(i), b.point(i))) << "point " << i;
  }
}

void expect_decoded_like_reference(const Bytes& bytes) {
  PointGroupWrapper decoded, reference;
  const Status status = decoded.update_from_buffer(bytes);
  const Status expected = reference_group(reference, bytes);
  // The streamed text comes from whichever side failed, so a mismatch shows that side's error.
  ASSERT_EQ(status.ok(), expected.ok()) << (status.ok() ? expected : status).error().text();
  if (!status.ok()) {
    EXPECT_EQ(status.error().text(), expected.error().text());
    return;
  }
  expect_same_group(decoded, reference);
}

// A full point group; `first_segment_words` small enough spreads it over several segments.
Bytes full_point_group(unsigned first_segment_words) {
  // FIXED_SIZE makes every segment first_segment_words long; at 16 words, the header, four blocks
  // and 32 points are spread over many segments, with pointers between them.
  capnp::MallocMessageBuilder m(first_segment_words, capnp::AllocationStrategy::FIXED_SIZE);
  auto g = m.initRoot<wire::PointGroup>();
  fill_header(g.initHeader(), 1);
  g.initGroupHeader().setGroupWord2(3);
  const wire::DataBlock::Builder blocks[4] = {g.initBlock0(), g.initBlock1(), g.initBlock2(),
                                              g.initBlock3()};
  std::size_t i = 0;
  for (auto b : blocks) {
    auto pointers = any_struct(b).getPointerSection();
    // i runs over all four blocks, so block b, slot k holds point b * 8 + k; point 31 then has
    // nanosecs 31 - 10 = 21.
    for (unsigned k = 0; k < 8; ++k, ++i) {
      write_point_bytes(pointers[k].initAsAnyStruct(6, 0).getDataSection(), i);
    }
  }
  return to_bytes(m);
}

TEST(PointGroupDecode, SeveralSegmentsDecodeLikeOne) {
  const Bytes one = full_point_group(1024);
  // 1024 words hold the whole group in one segment, whose table entry is then 0.
  ASSERT_EQ(le32(one, 0), 0u);
  const Bytes several = full_point_group(16);
  // More than three segments, so far pointers between segments are certain.
  ASSERT_GT(le32(several, 0), 2u);
  PointGroupWrapper a, b;
  ASSERT_TRUE(a.update_from_buffer(one).ok());
  ASSERT_TRUE(b.update_from_buffer(several).ok());
  expect_same_group(a, b);
  EXPECT_EQ(a.point(31).nanosecs_since_frame, 21);
  // The multi-segment message must also decode exactly as the generated getters read it.
  expect_decoded_like_reference(several);

  // At odd addresses too.
  for (const Bytes* message : {&one, &several}) {
    for (std::size_t offset = 1; offset < 8; ++offset) {
      SCOPED_TRACE(offset);
      Bytes shifted(offset, 0);
      shifted.insert(shifted.end(), message->begin(), message->end());
      PointGroupWrapper c;
      ASSERT_TRUE(c.update_from_buffer(std::span(shifted.data() + offset, message->size())).ok());
      expect_same_group(a, c);
    }
  }
}

TEST(PointGroupDecode, OddLayoutsOfDataBlocks) {
  struct Case {
    const char* name;
    std::uint16_t block_data_words;
    std::uint16_t block_pointers;
    std::uint16_t point_pointers;
  };
  const Case kCases[] = {
      {"block with a data section", 2, 8, 0},
      {"block with five pointers", 0, 5, 0},
      {"block with ten pointers", 1, 10, 0},
      {"points with pointers", 0, 8, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder m;
    auto g = m.initRoot<wire::PointGroup>();
    auto block_pointers = any_struct(g).getPointerSection();
    // Pointer slots 2 to 5 of the group are blocks 0 to 3. Each block's data section is filled
    // with 0xAA, and it gets a varying number of pointers, so slot k of block b holds point b * 8
    // + k.
    for (unsigned b = 2; b < 6; ++b) {
      auto block = block_pointers[b].initAsAnyStruct(c.block_data_words, c.block_pointers);
      for (std::size_t d = 0; d < block.getDataSection().size(); ++d)
        block.getDataSection()[d] = 0xAA;
      for (unsigned k = 0; k < c.block_pointers; ++k) {
        write_point_bytes(
            block.getPointerSection()[k].initAsAnyStruct(6, c.point_pointers).getDataSection(),
            b * 8 + k);
      }
    }
    const Bytes bytes = to_bytes(m);
    PointGroupWrapper group;
    ASSERT_TRUE(group.update_from_buffer(bytes).ok());
    // Slot 5, pointer 4 is point 3 * 8 + 4 = 28 of the group; it was written with i = 5 * 8 + 4 =
    // 44, so its index is 44 * 4096 + 3 = 180227.
    EXPECT_EQ(group.point(8 * 3 + 4).point_index, (5 * 8 + 4) * 4096u + 3);
    // Point 7 exists only in blocks with at least eight pointers; with five it reads as the zero
    // point, which is not valid.
    EXPECT_EQ(group.point(7).is_valid(), c.block_pointers >= 8);
    expect_decoded_like_reference(bytes);
  }
}

TEST(PointGroupDecode, DamagedPointersFailOrReadLikeCapnp) {
  for (unsigned first_segment : {1024u, 16u}) {
    SCOPED_TRACE(first_segment);
    const Bytes valid = full_point_group(first_segment);
    std::mt19937 rng(first_segment);
    for (int round = 0; round < 4000; ++round) {
      Bytes bytes = valid;
      const std::size_t words = bytes.size() / 8;
      for (int edits = 0; edits < 1 + round % 3; ++edits) {
        // Edits land only after the first word of the message, so the segment count itself is
        // never changed.
        const std::size_t at = 8 * (1 + rng() % (words - 1));
        switch (rng() % 5) {
          case 0:
            bytes[at + rng() % 8] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
          case 1:
            bytes[at] = static_cast<std::uint8_t>(rng());
            break;  // offset and kind
          case 2:
            bytes[at + 4 + rng() % 4] = static_cast<std::uint8_t>(rng());
            break;  // sizes
          case 3:
            std::memset(&bytes[at], 0, 8);
            break;
          case 4: {
            // A struct pointer aimed near the start of the first segment (which begins after
            // the 8-byte table): from 3 words before it to 3 words into it.
            const std::int64_t target = static_cast<std::int64_t>(rng() % 7) - 3;
            // Offsets count from the word after the pointer. In a one-segment message, the pointer
            // at byte 80 is segment word 9; target 0 gives offset -10, which points to word 9 + 1
            // - 10 = 0.
            const std::int64_t offset = target - static_cast<std::int64_t>(at / 8);
            // Shifting by 2 leaves the two kind bits at 0, which marks a struct pointer; the size
            // half of the word is left as it was.
            const std::uint32_t low = static_cast<std::uint32_t>(offset) << 2;
            std::memcpy(&bytes[at], &low, 4);
            break;
          }
        }
      }
      SCOPED_TRACE(round);
      expect_decoded_like_reference(bytes);
      // Stops at the first mismatch, so one fault does not produce thousands of failures.
      if (testing::Test::HasFailure()) return;
    }
  }
}

// ---- malformed input -------------------------------------------------------------------------

// Cap'n Proto's errors are passed on as their description only: no source file or line.
void expect_library_error(const Status& status) {
  // Cap'n Proto's sources use the .c++ extension, so finding it would mean a file location leaked
  // into the text.
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().text().empty());
  EXPECT_EQ(status.error().text().find(".c++"), std::string::npos) << status.error().text();
}

TEST(MalformedInput, EveryTruncationFails) {
  const OrluneFrameWrapper frame = varied_frame(300);  // two segments
  Bytes buf(frame.serialized_size());
  ASSERT_TRUE(frame.serialize_to_buffer(buf).ok());
  // Every length from 0 up to one byte short must fail for both wrappers, at any cut point.
  for (std::size_t length = 0; length < buf.size(); ++length) {
    SCOPED_TRACE(length);
    // An exact-size copy, so a read past the given length is a heap overflow.
    Bytes cut(buf.begin(), buf.begin() + length);
    OrluneFrameWrapper back;
    expect_library_error(back.update_from_buffer(cut));
    PointGroupWrapper group;
    expect_library_error(group.update_from_buffer(cut));
  }
}

// Writes each value as four little-endian bytes, then appends zero_bytes_after zeros as segment
// content.
Bytes words_le32(std::initializer_list<std::uint32_t> values, std::size_t zero_bytes_after = 0) {
  Bytes out;
  for (auto v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.resize(out.size() + zero_bytes_after, 0);
  return out;
}

TEST(MalformedInput, BadSegmentTablesAndPointers) {
  // Cap'n Proto's description ends with its message (it begins with the failed check).
  constexpr const char* kNoRoot = "Message did not contain a root pointer.";
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error_end;
  };
  // The pointer words follow Cap'n Proto's layout: the low two bits give the kind (0 struct, 1
  // list, 2 far), and a struct offset sits above them, so 0x100 points 64 words past a one-word
  // segment. For the far pointer, 5 is a segment id the table does not have.
  const Case kCases[] = {
      {"empty", {}, kNoRoot},
      {"three bytes", {0, 0, 0}, kNoRoot},
      {"no segment (count wraps to 0)", words_le32({0xFFFFFFFFu, 0}, 64), kNoRoot},
      {"segment of zero words", words_le32({0, 0}), kNoRoot},
      {"a million segments", words_le32({999999u, 1}, 64),
       "Message ends prematurely in segment table."},
      {"table cut short", words_le32({3, 1}), "Message ends prematurely in segment table."},
      {"segment larger than the buffer", words_le32({0, 0x7FFFFFFFu}, 64),
       "Message ends prematurely in first segment."},
      {"root points past the segment", words_le32({0, 1, 0x00000100u, 0x00010000u}),
       "Message contained out-of-bounds struct pointer."},
      {"far pointer to a missing segment", words_le32({0, 1, 0x00000002u, 0x00000005u}),
       "Message contains far pointer to unknown segment."},
      {"root is a list", words_le32({0, 2, 0x00000001u, 0x00000005u}, 8),
       "Message contains non-struct pointer where struct pointer was expected."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OrluneFrameWrapper frame = varied_frame(2);
    // A copy taken before the read; the frame must equal it after the failure.
    const OrluneFrameWrapper before = frame;
    auto status = frame.update_from_buffer(c.bytes);
    expect_library_error(status);
    const std::string& text = status.error().text();
    const std::string end = c.error_end;
    EXPECT_TRUE(text.size() >= end.size() &&
                text.compare(text.size() - end.size(), end.size(), end) == 0)
        << text;
    // The failure happens before the root is read: the value is untouched.
    expect_same_frame(frame, before);
    PointGroupWrapper group;
    auto group_status = group.update_from_buffer(c.bytes);
    expect_library_error(group_status);
    // The point group must fail with the same text, because the failure comes before either root
    // type is read.
    EXPECT_EQ(group_status.error().text(), text);
  }
}

// There are no assertions; the test passes as long as no input crashes either decoder or makes it
// read out of bounds.
TEST(MalformedInput, GarbageNeverCrashes) {
  const OrluneFrameWrapper frame = varied_frame(40);
  Bytes valid(frame.serialized_size());
  ASSERT_TRUE(frame.serialize_to_buffer(valid).ok());
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes;
    if (round % 2 == 0) {
      // Random bytes behind a plausible one-segment table.
      bytes = words_le32({0, static_cast<std::uint32_t>(rng() % 64)});
      bytes.resize(8 + rng() % 512);
      for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(rng());
    } else {
      // A valid message with a few bytes flipped.
      bytes = valid;
      // Four single-bit flips anywhere, the segment table included.
      for (int flips = 0; flips < 4; ++flips) bytes[rng() % bytes.size()] ^= 1u << (rng() % 8);
    }
    OrluneFrameWrapper f;
    (void)f.update_from_buffer(bytes);
    PointGroupWrapper g;
    (void)g.update_from_buffer(bytes);
  }
}

}  // namespace
}  // namespace orl
