// The C interface, called from C++ with files put together byte by byte. The plain C test
// (tests/c/playback_test.c) checks the same calls through the public header from C.
#include "include/orlune_api.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crates/orlune_playback_base/playback_test_files.h"

namespace orl::playback {
namespace {

using namespace orl::playback::testing;  // NOLINT

// Drives the C playback interface from C++ on .orln files assembled in a TempDir from a preamble,
// frame records and serialized frames. Each test gets its own handle from
// orlune_playback_create(true), so points are filtered, and TearDown frees it; calls take the
// address of handle_. Open, reset and the index and timestamp getters return 1 or 0. next_frame
// returns 1 for a frame, 0 at the end, -1 for a failed read and -2 without a handle. current_frame
// returns a byte count, 0 when nothing was written, and -1 without a handle.
class PlaybackC : public ::testing::Test {
 protected:
  void SetUp() override { handle_ = orlune_playback_create(true); }
  void TearDown() override { orlune_playback_free(handle_); }

  OrlunePlaybackBase* handle_ = nullptr;
  // TearDown frees the handle before the members, dir_ included, are destroyed.
  TempDir dir_;
};

TEST_F(PlaybackC, NullHandleAndNullAddressCodes) {
  OrlunePlaybackBase* null_handle = nullptr;
  // These are the two ways of having no reader: a null address and the address of a null handle.
  // reader_of treats them the same.
  OrlunePlaybackBase** addresses[] = {nullptr, &null_handle};
  const std::string path = dir_.write("ok.orln", preamble());
  for (auto* address : addresses) {
    SCOPED_TRACE(address == nullptr ? "null address" : "null handle");
    // out starts at 77, so the final check shows that no refusing getter writes through it.
    std::uint64_t out = 77;
    std::uint8_t buf[16];
    EXPECT_EQ(orlune_playback_open_file(address, path.c_str()), 0);
    EXPECT_FALSE(orlune_playback_is_file_open(address));
    EXPECT_EQ(orlune_playback_next_frame(address), -2);
    EXPECT_EQ(orlune_playback_current_frame(address, buf, sizeof buf), -1);
    EXPECT_EQ(orlune_playback_current_frame_index(address, &out), 0);
    EXPECT_EQ(orlune_playback_current_frame_timestamp(address, &out), 0);
    EXPECT_EQ(orlune_playback_reset(address), 0);
    EXPECT_EQ(out, 77u);
  }
  orlune_playback_free(nullptr);
}

TEST_F(PlaybackC, OpenRefusesBadPaths) {
  const std::string good = dir_.write("ok.orln", preamble());
  const std::string bad_utf8 = dir_.path().string() + "/\xff\xfe.orln";
  // The file really exists, so its refusal comes from the name not being UTF-8 rather than from a
  // missing file.
  dir_.write("\xff\xfe.orln", preamble());  // exists, but the name is not UTF-8
  struct Case {
    const char* name;
    const char* path;
  };
  const Case kCases[] = {
      {"null path", nullptr},
      {"not UTF-8", bad_utf8.c_str()},
      {"missing", "/nonexistent/dir/x.orln"},
      {"empty", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orlune_playback_open_file(&handle_, c.path), 0);
    EXPECT_FALSE(orlune_playback_is_file_open(&handle_));
  }
  EXPECT_EQ(orlune_playback_open_file(&handle_, good.c_str()), 1);
  EXPECT_TRUE(orlune_playback_is_file_open(&handle_));
  // A refused open leaves the earlier file open, because the null path is turned away before the
  // reader is touched.
  EXPECT_EQ(orlune_playback_open_file(&handle_, nullptr), 0);
  EXPECT_TRUE(orlune_playback_is_file_open(&handle_));
}

TEST_F(PlaybackC, ClosedHandle) {
  std::uint64_t out = 5;
  // Before any open, next_frame reports a failed read (-1), not the end of the file, while the
  // getters succeed with zeros.
  EXPECT_EQ(orlune_playback_next_frame(&handle_), -1);
  EXPECT_EQ(orlune_playback_reset(&handle_), 0);
  EXPECT_EQ(orlune_playback_current_frame_index(&handle_, &out), 1);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(orlune_playback_current_frame_timestamp(&handle_, &out), 1);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(orlune_playback_current_frame_index(&handle_, nullptr), 0);
  EXPECT_EQ(orlune_playback_current_frame_timestamp(&handle_, nullptr), 0);

  // The default frame before any read.
  std::vector<std::uint8_t> buf(4096);
  // Even unopened, the reader's default frame serializes: a positive byte count for a frame of
  // type Unknown with no points.
  const int32_t n = orlune_playback_current_frame(&handle_, buf.data(), buf.size());
  ASSERT_GT(n, 0);
  OrluneFrameWrapper back;
  ASSERT_TRUE(back.update_from_buffer(std::span(buf.data(), static_cast<std::size_t>(n))).ok());
  EXPECT_EQ(back.header.message_type, MessageType::Unknown);
  EXPECT_TRUE(back.points.empty());
}

TEST_F(PlaybackC, StepsThroughFramesAndRefusesInvalidOnes) {
  FrameHeaderFields type1;
  type1.message_type = 1;
  type1.seconds = 1'700'000'002;
  // Point i is 1 when i % 4 == 0 and 3 otherwise. 8 of the 32 indices hold 1, the count the
  // filtered read below expects.
  const auto f1 = make_frame(1'700'000'000, 123'456'789, 32,
                             [](std::size_t i) -> std::uint16_t { return i % 4 == 0 ? 1 : 3; });
  const auto f3 = make_frame(1'700'000'003, 0, 1);
  // The records are f1, then a frame stamped 7 s wrapped in a record whose header gives message
  // type 1 and 1'700'000'002 s, which the reader refuses, then f3 with one point.
  const std::string path = dir_.write(
      "c.orln", concat({preamble(), frame_record(f1), frame_record(serialize(make_frame(7)), type1),
                        frame_record(f3)}));
  ASSERT_EQ(orlune_playback_open_file(&handle_, path.c_str()), 1);

  std::uint64_t index = 99, ts = 0;
  ASSERT_EQ(orlune_playback_next_frame(&handle_), 1);
  ASSERT_EQ(orlune_playback_current_frame_index(&handle_, &index), 1);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(orlune_playback_current_frame_timestamp(&handle_, &ts), 1);
  // Nanoseconds since the epoch: 1'700'000'000 s × 10^9 + 123'456'789 ns.
  EXPECT_EQ(ts, 1'700'000'000'123'456'789u);

  std::vector<std::uint8_t> buf(1 << 16);
  int32_t n = orlune_playback_current_frame(&handle_, buf.data(), buf.size());
  ASSERT_GT(n, 0);
  OrluneFrameWrapper back;
  ASSERT_TRUE(back.update_from_buffer(std::span(buf.data(), static_cast<std::size_t>(n))).ok());
  EXPECT_EQ(back.header, f1.header);
  EXPECT_EQ(back.points.size(), 8u);  // filtered
  // Too small, and empty, buffers.
  const auto fitting = static_cast<std::size_t>(n);
  // One byte short of the serialized size, a zero length and a null buffer all give 0, not -1,
  // which is kept for a missing handle.
  EXPECT_EQ(orlune_playback_current_frame(&handle_, buf.data(), fitting - 1), 0);
  EXPECT_EQ(orlune_playback_current_frame(&handle_, buf.data(), 0), 0);
  EXPECT_EQ(orlune_playback_current_frame(&handle_, nullptr, 100), 0);

  // The refused frame: -1, index unchanged, but it is the current frame and its header counts.
  EXPECT_EQ(orlune_playback_next_frame(&handle_), -1);
  ASSERT_EQ(orlune_playback_current_frame_index(&handle_, &index), 1);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(orlune_playback_current_frame_timestamp(&handle_, &ts), 1);
  // This timestamp comes from the record header (1'700'000'002 s, zero nanoseconds), while the
  // serialized frame below keeps its own 7 s.
  EXPECT_EQ(ts, 1'700'000'002'000'000'000u);
  n = orlune_playback_current_frame(&handle_, buf.data(), buf.size());
  ASSERT_GT(n, 0);
  ASSERT_TRUE(back.update_from_buffer(std::span(buf.data(), static_cast<std::size_t>(n))).ok());
  EXPECT_EQ(back.header.timestamp_seconds, 7);

  EXPECT_EQ(orlune_playback_next_frame(&handle_), 1);
  ASSERT_EQ(orlune_playback_current_frame_index(&handle_, &index), 1);
  // Index 2, not 3, because the refused frame was not counted.
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(orlune_playback_next_frame(&handle_), 0);
  // The end of the file repeats: each call after the last frame returns 0 again.
  EXPECT_EQ(orlune_playback_next_frame(&handle_), 0);

  // Reset sets the index back to 0, and the next read returns f1 again.
  EXPECT_EQ(orlune_playback_reset(&handle_), 1);
  ASSERT_EQ(orlune_playback_current_frame_index(&handle_, &index), 1);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(orlune_playback_next_frame(&handle_), 1);
  n = orlune_playback_current_frame(&handle_, buf.data(), buf.size());
  ASSERT_TRUE(back.update_from_buffer(std::span(buf.data(), static_cast<std::size_t>(n))).ok());
  EXPECT_EQ(back.header, f1.header);
}

TEST_F(PlaybackC, CutShortBodyIsAnErrorThenTheEnd) {
  const Bytes second = frame_record(make_frame(2));
  const std::string path = dir_.write(
      "cut.orln", concat({preamble(), frame_record(make_frame(1)),
                          Bytes(second.begin(), second.end() - 1)}));
  ASSERT_EQ(orlune_playback_open_file(&handle_, path.c_str()), 1);
  EXPECT_EQ(orlune_playback_next_frame(&handle_), 1);
  // The last record lacks one byte. The first attempt is a failed read, and the call after it sees
  // the end of the file.
  EXPECT_EQ(orlune_playback_next_frame(&handle_), -1);
  EXPECT_EQ(orlune_playback_next_frame(&handle_), 0);
}

}  // namespace
}  // namespace orl::playback
