/*
 * Tests check the version word's packing and its nibble limits, the exact little-endian bytes each
 * record encodes to, and that decoding those bytes gives back an equal record. They also cover the
 * prefix's debug text and magic check, the header that create stamps, and the short-input error of
 * each decoder. The table-driven tests name each case with SCOPED_TRACE so that a failure shows
 * which case broke.
 */
#include "recording_utils/data_log.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace orl::rec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lets EXPECT_EQ compare an encoded array with a vector literal and print both on failure.
template <std::size_t N>
Bytes to_vec(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(VersionWord, PacksAndUnpacks) {
  struct Case {
    const char* name;
    OrluneVersionWrapper version;
    std::uint32_t word;
  };
  // In the last case every field is distinct, so a field shifted into the wrong place changes the
  // word.
  const Case kCases[] = {
      {"api 0.3.5", kApiVersion, 0x00030552},
      {"proto 0.2.2", kProtoVersion, 0x00020251},
      {"all fields", {4, 7, 1, 2, 3}, 0x01020374},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pack_version(c.version), c.word);
    // Round-tripping holds only because every case's nibbles lie within unpack's limits.
    EXPECT_EQ(unpack_version(c.word), c.version);
  }
}

TEST(VersionWord, UnpackMapsOutOfRangeNibblesToZero) {
  struct Case {
    std::uint32_t word;
    OrluneVersionWrapper expected;
  };
  // For 0xFFFFFFFF the three bytes stay 255 while both nibbles, 15, fall to 0.
  const Case kCases[] = {
      {0xFFFFFFFF, {0, 0, 255, 255, 255}},
      {0x00000085, {0, 0, 0, 0, 0}},  // release type 8, component 5
      {0x00000074, {4, 7, 0, 0, 0}},  // the largest values kept
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(fmt::format("{:#010x}", c.word));
    EXPECT_EQ(unpack_version(c.word), c.expected);
  }
}

TEST(VersionWord, PackCombinesOutOfRangeFieldsWithPlainOr) {
  // A release type of 0x1F spills into the patch byte; packing does not mask.
  OrluneVersionWrapper v{0x03, 0x1F, 0, 0, 0x00};
  // 0x1F shifted left by 4 is 0x1F0, and OR with 0x03 gives 0x1F3, whose bit 8 lands in the patch
  // byte.
  EXPECT_EQ(pack_version(v), 0x000001F3u);
}

TEST(DataLogPrefix, EncodesMagicAndHeaderSize) {
  // The first four bytes are the ASCII codes of "ORLN", then 28 as a little-endian uint32.
  EXPECT_EQ(to_vec(DataLogPrefix{}.encode()),
            (Bytes{0x4F, 0x52, 0x4C, 0x4E, 28, 0, 0, 0}));
}

TEST(DataLogPrefix, DebugText) {
  EXPECT_EQ(DataLogPrefix{}.debug_text(),
            "DataLogPrefix { magic: [79, 82, 76, 78], file_header_size: 28 }");
  // 4,000,000,000 exceeds the int32 range, so the text shows the size printed as unsigned.
  DataLogPrefix other{{0, 1, 255, 7}, 4000000000u};
  EXPECT_EQ(fmt::format("{:?}", other),
            "DataLogPrefix { magic: [0, 1, 255, 7], file_header_size: 4000000000 }");
}

TEST(DataLogPrefix, DecodesOnlyItsOwnBytes) {
  // Ten bytes for an 8-byte record: the trailing 0xAA and 0xBB must be ignored.
  const Bytes bytes{'X', 'Y', 'Z', 'W', 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB};
  auto p = DataLogPrefix::decode(bytes);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->magic, (std::array<std::uint8_t, 4>{'X', 'Y', 'Z', 'W'}));
  EXPECT_EQ(p->file_header_size, 0x04030201u);
  EXPECT_FALSE(p->has_valid_magic());
  EXPECT_TRUE(DataLogPrefix{}.has_valid_magic());
}

TEST(DataLogHeader, EncodesFieldsLittleEndian) {
  DataLogHeader h;
  h.created_seconds = -2;  // 0xFFFF...FE
  h.created_nanoseconds = 0x01020304;
  h.api_version = 0x00030552;
  h.frame_header_size = 26;
  // Every byte differs, so a swapped or misordered byte shows in the comparison.
  h.total_frames = 0x1122334455667788ull;
  const Bytes expected{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // seconds
                       0x04, 0x03, 0x02, 0x01,                          // nanoseconds
                       0x52, 0x05, 0x03, 0x00,                          // api version
                       26,   0,    0,    0,                             // frame header size
                       0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(to_vec(h.encode()), expected);
  auto back = DataLogHeader::decode(expected);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, h);
}

TEST(DataLogHeader, CreateStampsNowAndConstants) {
  using namespace std::chrono;
  // Reading the clock before and after brackets the stamp even across a second boundary.
  const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  auto h = DataLogHeader::create();
  const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(h.ok());
  EXPECT_GE(h->created_seconds, before);
  EXPECT_LE(h->created_seconds, after);
  EXPECT_GE(h->created_nanoseconds, 0);
  EXPECT_LT(h->created_nanoseconds, 1000000000);
  // kApiVersion 0.3.5 packed with pack_version.
  EXPECT_EQ(h->api_version, 0x00030552u);
  EXPECT_EQ(h->frame_header_size, 26u);
  EXPECT_EQ(h->total_frames, 0u);
  EXPECT_EQ(unpack_version(h->api_version).to_string(), "0.3.5");
}

TEST(FrameLogHeader, EncodesFieldsLittleEndian) {
  FrameLogHeader h;
  h.timestamp_seconds = 0x0102030405060708;
  // Encoding does no range check, so -1 goes out as four FF bytes and decodes back unchanged.
  h.timestamp_nanoseconds = -1;
  h.message_version = 0x00020251;
  h.frame_index_log = 7;
  h.data_size = 0x00010000;
  h.message_type = 2;
  const Bytes expected{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // seconds
                       0xFF, 0xFF, 0xFF, 0xFF,                          // nanoseconds
                       0x51, 0x02, 0x02, 0x00,                          // message version
                       7,    0,    0,    0,                             // frame_index_log
                       0x00, 0x00, 0x01, 0x00,                          // data size
                       2,    0};                                        // message type
  EXPECT_EQ(to_vec(h.encode()), expected);
  auto back = FrameLogHeader::decode(expected);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, h);
}

TEST(Decode, ShortInputFailsWithEndOfData) {
  const Bytes big(64, 0);
  struct Case {
    const char* name;
    std::size_t size;
    // Captureless lambdas convert to this plain function pointer, so one table can hold all three
    // decoders.
    bool (*decodes)(std::span<const std::uint8_t>, std::string&);
  };
  const Case kCases[] = {
      {"prefix", kDataLogPrefixSize,
       [](std::span<const std::uint8_t> b, std::string& e) {
         auto r = DataLogPrefix::decode(b);
         if (!r.ok()) e = r.error().text();
         return r.ok();
       }},
      {"header", kDataLogHeaderSize,
       [](std::span<const std::uint8_t> b, std::string& e) {
         auto r = DataLogHeader::decode(b);
         if (!r.ok()) e = r.error().text();
         return r.ok();
       }},
      {"frame header", kFrameLogHeaderSize,
       [](std::span<const std::uint8_t> b, std::string& e) {
         auto r = FrameLogHeader::decode(b);
         if (!r.ok()) e = r.error().text();
         return r.ok();
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // The exact record size decodes, and one byte less fails with the short-input text.
    EXPECT_TRUE(c.decodes(std::span(big).first(c.size), error));
    EXPECT_FALSE(c.decodes(std::span(big).first(c.size - 1), error));
    EXPECT_EQ(error, "failed to fill whole buffer");
    // An empty span fails too; error still holds the previous case's text and is not checked
    // again.
    EXPECT_FALSE(c.decodes({}, error));
  }
}

}  // namespace
}  // namespace orl::rec
