// The recorder's C interface, called from C++ with real serialized frames.
#include <gtest/gtest.h>

#include "crates/orlune_recorder/recorder_test_support.h"
#include "include/orlune_api.h"

namespace orl::rec {
namespace {

using testing::holds_frames;
using testing::make_frame;
using testing::TempDir;
namespace fs = std::filesystem;

// Sizes the vector to exactly the serialized size, so the bytes are one whole message with nothing
// after it. A failed serialization is flagged, but the vector is still returned.
std::vector<std::uint8_t> serialized(const OrluneFrameWrapper& frame) {
  std::vector<std::uint8_t> bytes(frame.serialized_size());
  auto n = frame.serialize_to_buffer(bytes);
  EXPECT_TRUE(n.ok());
  return bytes;
}

// Only the per-file frame count, total frame count, per-file size and buffer are settable.
// Duration limits are zero (none), and timestamped names are off so the output path stays as
// given.
OrluneRecorderHandle* create(const fs::path& path, std::uint32_t frames_per_file = 0,
                             std::uint32_t max_total_frames = 0, std::uint64_t size_mb = 0,
                             std::size_t buffer_mb = 4) {
  return orlune_recorder_create(path.c_str(), false, frames_per_file, 0, size_mb,
                                max_total_frames, 0, 0, buffer_mb);
}

TEST(RecorderC, CreateRefusesBadArguments) {
  TempDir tmp;
  struct Case {
    const char* name;
    const char* path;
    std::size_t buffer_mb;
  };
  // The byte 0xFF never occurs in UTF-8, so this path cannot be converted.
  const std::string bad_utf8 = (tmp.path() / "r\xFF.orln").string();
  const std::string good = (tmp.path() / "run.orln").string();
  const std::string bad_ext = (tmp.path() / "run.txt").string();
  const Case kCases[] = {
      {"NULL path", nullptr, 4},
      {"path not UTF-8", bad_utf8.c_str(), 4},
      {"buffer 0 MB", good.c_str(), 0},
      {"buffer 65 MB", good.c_str(), 65},
      {"buffer beyond 64 bits", good.c_str(), SIZE_MAX},
      {"bad extension", bad_ext.c_str(), 4},
  };
  // Each case must return null, and the final check shows that none of them left anything in the
  // directory.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orlune_recorder_create(c.path, true, 0, 0, 0, 0, 0, 0, c.buffer_mb), nullptr);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(RecorderC, NullHandlesAreReported) {
  OrluneRecorderHandle* null_handle = nullptr;
  // One readable byte, so the calls must reject the handle without relying on the data.
  const std::uint8_t byte = 0;
  EXPECT_EQ(orlune_recorder_record_frame(nullptr, &byte, 1), ORLUNE_RECORD_NULL_ARGUMENT);
  EXPECT_EQ(orlune_recorder_record_frame(&null_handle, &byte, 1), ORLUNE_RECORD_NULL_ARGUMENT);
  // The invalid count is pinned to the largest uint32 value, and the null-handle finalize result
  // to -1.
  EXPECT_EQ(orlune_recorder_frames_recorded(nullptr), 4294967295u);
  EXPECT_EQ(orlune_recorder_frames_recorded(&null_handle), 4294967295u);
  EXPECT_EQ(orlune_recorder_split_count(nullptr), 4294967295u);
  EXPECT_EQ(orlune_recorder_split_count(&null_handle), 4294967295u);
  EXPECT_EQ(orlune_recorder_finalize(nullptr), -1);
}

TEST(RecorderC, RecordsSerializedFrames) {
  TempDir tmp;
  // At most three frames in total. The first file already counts, so split_count reads 1 before
  // any frame is recorded.
  OrluneRecorderHandle* handle = create(tmp.path() / "run.orln", 0, 3);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(orlune_recorder_split_count(&handle), 1u);
  EXPECT_EQ(orlune_recorder_frames_recorded(&handle), 0u);

  const auto f0 = make_frame(0, 20), f1 = make_frame(1, 0), f2 = make_frame(2, 5);
  auto b0 = serialized(f0);
  b0.resize(b0.size() + 16, 0xEE);  // bytes after the message are ignored
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Step {
    const char* name;
    const std::uint8_t* data;
    std::size_t len;
    int expected;
  };
  const auto b1 = serialized(f1), b2 = serialized(f2);
  // Failed decodes change no counter, so only frames 0, 1 and 2 are counted. The third write
  // brings the count to 3 and returns Stop, and the call after it returns Stop without writing.
  const Step kSteps[] = {
      {"frame 0 with trailing bytes", b0.data(), b0.size(), ORLUNE_RECORD_OK},
      {"NULL data", nullptr, 10, ORLUNE_RECORD_NULL_ARGUMENT},
      {"empty data", junk, 0, ORLUNE_RECORD_FAILED},
      {"not a message", junk, sizeof junk, ORLUNE_RECORD_FAILED},
      {"truncated message", b1.data(), b1.size() - 8, ORLUNE_RECORD_FAILED},
      {"frame 1", b1.data(), b1.size(), ORLUNE_RECORD_OK},
      {"frame 2 reaches the total", b2.data(), b2.size(), ORLUNE_RECORD_STOP},
      {"after the total", b2.data(), b2.size(), ORLUNE_RECORD_STOP},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(orlune_recorder_record_frame(&handle, s.data, s.len), s.expected);
  }
  EXPECT_EQ(orlune_recorder_frames_recorded(&handle), 3u);
  // Finalize returns 1 on success, and the file holds exactly the three frames in order.
  EXPECT_EQ(orlune_recorder_finalize(handle), 1);
  EXPECT_TRUE(holds_frames(tmp.path() / "run.orln", {f0, f1, f2}, 0));
}

TEST(RecorderC, SplitsBySizeInMegabytes) {
  TempDir tmp;
  // One megabyte per file, so file names carry an index: run.000.bin, run.001.bin.
  OrluneRecorderHandle* handle = create(tmp.path() / "run.bin", 0, 0, 1);
  ASSERT_NE(handle, nullptr);
  const auto bytes = serialized(make_frame(0, 12000));  // about 580 KB
  // Trace: the first call leaves the preamble plus about 580 KB, under 1 MB. The second frame is
  // written because the limit is checked before writing, which takes the file past 1 MB. The third
  // call finds the limit reached, starts file 001 and returns Split.
  EXPECT_EQ(orlune_recorder_record_frame(&handle, bytes.data(), bytes.size()), ORLUNE_RECORD_OK);
  EXPECT_EQ(orlune_recorder_record_frame(&handle, bytes.data(), bytes.size()), ORLUNE_RECORD_OK);
  EXPECT_EQ(orlune_recorder_record_frame(&handle, bytes.data(), bytes.size()),
            ORLUNE_RECORD_SPLIT);
  EXPECT_EQ(orlune_recorder_split_count(&handle), 2u);
  EXPECT_EQ(orlune_recorder_finalize(handle), 1);
  EXPECT_TRUE(fs::exists(tmp.path() / "run.000.bin"));
  EXPECT_TRUE(fs::exists(tmp.path() / "run.001.bin"));
}

TEST(RecorderC, ExistingFileGivesNull) {
  TempDir tmp;
  OrluneRecorderHandle* first = create(tmp.path() / "run.orln");
  ASSERT_NE(first, nullptr);
  // A file with this name already exists from the first recorder, so the second create returns
  // null; the first handle still finalizes normally.
  EXPECT_EQ(create(tmp.path() / "run.orln"), nullptr);
  EXPECT_EQ(orlune_recorder_finalize(first), 1);
}

TEST(RecorderC, CreationLogsConfigurationBeforeValidation) {
  TempDir tmp;
  const auto path = (tmp.path() / "run.orln").string();
  // Runs the creation in a child process with info logging and a 0 MB buffer, which validation
  // rejects after the configuration has been logged.
  auto child = testing::run_probe({"create_c", path, "0"}, "info", tmp.path());
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, "null\n");
  auto lines = testing::log_lines(child.err);
  ASSERT_GE(lines.size(), 14u);
  EXPECT_EQ(lines[0],
            "INFO orlune_recorder::cbind::recorder_cpp: Creating OrluneRecorder with config:");
  EXPECT_EQ(lines[1], "    RecorderConfig {");
  EXPECT_EQ(lines[2], "      Output: " + path + " ");
  // The logged "0 B" shows the zero buffer was dumped as given, before validation refused it.
  EXPECT_EQ(lines[11], "      Buffer size: 0 B");
  EXPECT_EQ(lines[12], "    }");
  EXPECT_EQ(lines[13], "ERROR orlune_recorder::orlune_recorder: RecorderConfig validation failed");
  EXPECT_EQ(lines.back(),
            "ERROR orlune_recorder::orlune_recorder:  - buffer_size should be at least 1MB for "
            "reasonable performance");
}

// A frame that C code serialized itself with points of four data words: it decodes, but the
// recorder writes six words a point, and as such it could never be read back. It is refused
// without writing.
TEST(RecorderC, FrameThatCouldNeverBeReadBackIsRefused) {
  TempDir tmp;
  // A 64 MB buffer, the largest that create accepts.
  OrluneRecorderHandle* handle = create(tmp.path() / "run.orln", 0, 0, 0, 64);
  ASSERT_NE(handle, nullptr);
  const auto small = serialized(make_frame(0, 10));
  ASSERT_EQ(orlune_recorder_record_frame(&handle, small.data(), small.size()), ORLUNE_RECORD_OK);
  // Measured after one good frame, so the later comparison shows the refused frame added no bytes.
  const auto size_before = fs::file_size(tmp.path() / "run.orln");

  // One segment: the root pointer, the frame (three pointers: no header, no configuration, the
  // point list), the list's tag word and the points.
  constexpr std::uint64_t kPoints = 1'500'000;
  // kWords = 1 + 3 + 1 + 6,000,000 = 6,000,005 words, so the input is 48,000,048 bytes including
  // the segment table word.
  constexpr std::uint64_t kWords = 1 + 3 + 1 + 4 * kPoints;
  std::vector<std::uint64_t> message(1 + kWords, 0);
  message[0] = kWords << 32;                    // segment table: one segment of kWords words
  message[1] = std::uint64_t{3} << 48;          // root: struct right after it, 0 data, 3 pointers
  message[4] = 1 | (std::uint64_t{7} << 32) | ((4 * kPoints) << 35);  // inline-composite list
  message[5] = (kPoints << 2) | (std::uint64_t{4} << 32);             // tag: 4 data words each
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  OrluneFrameWrapper decoded;
  // The decoder accepts this message: the wrapper holds all 1,500,000 points.
  ASSERT_TRUE(decoded.update_from_buffer(std::span(bytes, message.size() * 8)).ok());
  ASSERT_EQ(decoded.points.size(), kPoints);

  // Written at six words a point, the points alone need 1,500,000 × 48 = 72,000,000 bytes, more
  // than the 64 MB buffer. The recorder therefore refuses the frame before writing anything.
  EXPECT_EQ(orlune_recorder_record_frame(&handle, bytes, message.size() * 8),
            ORLUNE_RECORD_FAILED);
  // The refused frame leaves the count at 1 and the file size unchanged.
  EXPECT_EQ(orlune_recorder_frames_recorded(&handle), 1u);
  EXPECT_EQ(fs::file_size(tmp.path() / "run.orln"), size_before);
  EXPECT_EQ(orlune_recorder_finalize(handle), 1);
}

}  // namespace
}  // namespace orl::rec
