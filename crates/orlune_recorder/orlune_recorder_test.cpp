/*
 * Exercises OrluneRecorder against real files in a temporary directory. Creating a recorder writes
 * a 36-byte preamble at once, and each recorded frame is on disk when record_frame returns. Frame,
 * size and duration limits either split the recording into numbered files or stop it. The helpers
 * fix the expected layout: config_in turns off timestamped names so paths are known, files_in
 * lists files in name order to match them to their frames, and frame_bytes gives a frame's on-disk
 * cost. Error cases check that a refused frame or a failed create writes nothing and that
 * recording can go on; the process tests run a probe child to check log lines, a write past the
 * file size limit and a killed recorder.
 */
#include "crates/orlune_recorder/orlune_recorder.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "crates/orlune_recorder/recorder_test_support.h"
#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"

namespace orl::rec {
namespace {

using testing::holds_frames;
using testing::make_frame;
using testing::parse_log;
using testing::TempDir;
namespace fs = std::filesystem;
using Kind = RecordOutcome::Kind;

// Timestamps are off so the output path is exactly the temp directory plus `name`, which every
// test below relies on when it opens the file by name.
RecorderConfig config_in(const TempDir& tmp, const char* name = "run.orln") {
  RecorderConfig c;
  c.output_path = tmp.path() / name;
  c.timestamp_filename = false;
  return c;
}

// Sorted so that split files come back as run.000, run.001, ..., the order the frames were written
// in.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A frame's cost on disk: the 26-byte frame header (the parsed log reports it as
// frame_header_size) plus the serialized frame.
std::uint64_t frame_bytes(const OrluneFrameWrapper& f) { return 26 + f.serialized_size(); }

TEST(OrluneRecorder, CreateOpensFirstFileWithPreamble) {
  TempDir tmp;
  auto before = std::chrono::system_clock::now();
  auto recorder = OrluneRecorder::create(config_in(tmp));
  ASSERT_TRUE(recorder.ok()) << recorder.error().text();
  EXPECT_EQ(recorder->split_count(), 1u);
  EXPECT_EQ(recorder->frames_recorded(), 0u);
  EXPECT_EQ(recorder->current_path(), tmp.path() / "run.orln");
  // The preamble is on disk before any frame.
  const auto bytes = testing::read_bytes(tmp.path() / "run.orln");
  // A fresh file is only the preamble; no frame space is reserved.
  ASSERT_EQ(bytes.size(), 36u);
  const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + 8);
  EXPECT_EQ(prefix, (std::vector<std::uint8_t>{0x4F, 0x52, 0x4C, 0x4E, 28, 0, 0, 0}));
  auto log = parse_log(tmp.path() / "run.orln");
  ASSERT_TRUE(log.valid);
  // The creation time is taken during create, so it cannot be earlier than the moment just before
  // the call.
  EXPECT_GE(log.created_seconds,
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_EQ(log.api_version, 0x00030552u);
  EXPECT_EQ(log.frame_header_size, 26u);
  EXPECT_EQ(log.total_frames, 0u);

  ASSERT_TRUE(std::move(*recorder).finalize().ok());
  // Finalizing an empty recording appends nothing to the preamble.
  EXPECT_EQ(fs::file_size(tmp.path() / "run.orln"), 36u);
}

TEST(OrluneRecorder, FileIsCreatedWithDefaultPermissions) {
  TempDir tmp;
  // With umask 022 the 0666 that OutputFile requests ends up as 0644. The old mask is restored
  // right after create, before any assertion can return early.
  const mode_t old = ::umask(022);
  auto recorder = OrluneRecorder::create(config_in(tmp));
  ::umask(old);
  ASSERT_TRUE(recorder.ok());
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "run.orln").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(OrluneRecorder, TimestampedNameUsesLocalStartTime) {
  TempDir tmp;
  ::setenv("TZ", "XST-3", 1);  // UTC+3
  auto config = config_in(tmp);
  config.timestamp_filename = true;
  // t0 and t1 bracket the recorder's clock reading, so its name must match one of the seconds from
  // t0 to t1 plus one.
  const std::time_t t0 = std::time(nullptr);
  auto recorder = OrluneRecorder::create(config);
  const std::time_t t1 = std::time(nullptr);
  ASSERT_TRUE(recorder.ok());
  std::vector<fs::path> candidates;
  // std::time reads the kernel's coarse clock, which may still show the second before the one
  // the recorder's precise clock has reached: one second more is a candidate.
  for (std::time_t t = t0; t <= t1 + 1; ++t) {
    // The candidate names are formatted while TZ is still the UTC+3 zone, so they use the same
    // local time the recorder used.
    candidates.push_back(tmp.path() / ("run_" +
                                       file_utils::timestamp_text(
                                           file_utils::LocalDateTime::from_time_t(t)) +
                                       ".orln"));
  }
  ::setenv("TZ", "UTC0", 1);
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), recorder->current_path()),
            candidates.end())
      << recorder->current_path();
  EXPECT_TRUE(fs::exists(recorder->current_path()));
}

TEST(OrluneRecorder, RecordsFramesWholeAndInOrder) {
  TempDir tmp;
  auto recorder = OrluneRecorder::create(config_in(tmp));
  ASSERT_TRUE(recorder.ok());
  std::vector<OrluneFrameWrapper> frames;
  for (std::uint32_t i = 0; i < 3; ++i) {
    frames.push_back(make_frame(100 + i, 10 * i));
    auto outcome = recorder->record_frame(frames.back());
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(*outcome, RecordOutcome::ok());
    // Each frame is in the file when record_frame returns.
    EXPECT_TRUE(holds_frames(tmp.path() / "run.orln", frames, 0));
  }
  // Expected size: the 36-byte preamble plus each frame's header and body, e.g. three frames of
  // 1000 serialized bytes give 36 + 3 × 1026 = 3114.
  std::uint64_t expected_size = 36;
  for (const auto& f : frames) expected_size += frame_bytes(f);
  EXPECT_EQ(recorder->total_bytes(), expected_size);
  EXPECT_EQ(fs::file_size(tmp.path() / "run.orln"), expected_size);
  // The preamble's total_frames field stays 0 while frames are being written.
  EXPECT_EQ(parse_log(tmp.path() / "run.orln").total_frames, 0u);
  ASSERT_TRUE(std::move(*recorder).finalize().ok());
  EXPECT_TRUE(holds_frames(tmp.path() / "run.orln", frames, 0));
}

// A default-constructed frame is written as is, with message type and version both zero.
TEST(OrluneRecorder, DefaultFrameKeepsMessageTypeZero) {
  TempDir tmp;
  auto recorder = OrluneRecorder::create(config_in(tmp));
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder->record_frame(OrluneFrameWrapper{}).ok());
  auto log = parse_log(tmp.path() / "run.orln");
  ASSERT_EQ(log.frames.size(), 1u);
  EXPECT_EQ(log.frames[0].message_type, 0);
  EXPECT_EQ(log.frames[0].message_version, 0u);
}

TEST(OrluneRecorder, SplitsAndStopsByFrameCount) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> per_file, total;
    int calls;
    std::vector<RecordOutcome> outcomes;
    std::vector<std::size_t> frames_per_file;  // one entry per file, in name order
    std::uint32_t split_count;
  };
  const auto ok = RecordOutcome::ok();
  const auto split = RecordOutcome::split(StopReason::FrameLimit);
  const auto stop = RecordOutcome::stop(StopReason::FrameLimit);
  // Traces: with two per file, the third call opens run.001 and returns split, as does the fifth,
  // giving files of 2, 2 and 1 frames. A total limit of 3 writes the third frame and returns stop;
  // the fourth is refused with stop and is not written. With per-file 2 and total 3, the third
  // frame goes into a new file but the call reports stop, not split.
  const Case kCases[] = {
      {"two per file", 2, std::nullopt, 5, {ok, ok, split, ok, split}, {2, 2, 1}, 3},
      {"three in total", std::nullopt, 3, 4, {ok, ok, stop, stop}, {3}, 1},
      // The total limit wins over a split that is due: no file is started.
      {"split and stop due", 2, 2, 3, {ok, stop, stop}, {2}, 1},
      {"split then stop", 2, 3, 4, {ok, ok, RecordOutcome::stop(StopReason::FrameLimit), stop},
       {2, 1}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    auto config = config_in(tmp);
    config.frames_per_file = c.per_file;
    config.max_total_frames = c.total;
    auto recorder = OrluneRecorder::create(config);
    ASSERT_TRUE(recorder.ok());
    std::vector<OrluneFrameWrapper> frames;
    for (int i = 0; i < c.calls; ++i) {
      frames.push_back(make_frame(static_cast<std::uint32_t>(i), 4));
      auto outcome = recorder->record_frame(frames.back());
      ASSERT_TRUE(outcome.ok());
      EXPECT_EQ(*outcome, c.outcomes[static_cast<std::size_t>(i)]) << "call " << i;
    }
    EXPECT_EQ(recorder->split_count(), c.split_count);
    const auto files = files_in(tmp.path());
    ASSERT_EQ(files.size(), c.frames_per_file.size());
    std::size_t first = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
      // Numbered names appear only when splitting by frame count is configured; a single unsplit
      // file keeps the plain name.
      if (c.per_file) {
        EXPECT_EQ(files[f].filename(), fmt::format("run.{:03}.orln", f));
      }
      std::vector<OrluneFrameWrapper> expected(
          frames.begin() + static_cast<std::ptrdiff_t>(first),
          frames.begin() + static_cast<std::ptrdiff_t>(first + c.frames_per_file[f]));
      // The last argument is the log index of the file's first frame, which carries on across
      // files instead of restarting at 0.
      EXPECT_TRUE(holds_frames(files[f], expected, static_cast<std::uint32_t>(first)));
      first += c.frames_per_file[f];
    }
    // Only written frames count: in the total-limit case there are 4 calls but 3 frames.
    EXPECT_EQ(recorder->frames_recorded(), first);
  }
}

TEST(OrluneRecorder, EachSplitFileHasItsOwnCreationTime) {
  TempDir tmp;
  auto config = config_in(tmp);
  config.frames_per_file = 1;
  auto recorder = OrluneRecorder::create(config);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder->record_frame(make_frame(0, 1)).ok());
  // The 20 ms sleep gives the second file's creation time a measurable gap from the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(recorder->record_frame(make_frame(1, 1)).ok());
  auto first = parse_log(tmp.path() / "run.000.orln");
  auto second = parse_log(tmp.path() / "run.001.orln");
  // Joins seconds and nanoseconds into one count so that a difference across a second boundary
  // still compares correctly.
  const auto ns = [](const testing::ParsedLog& l) {
    return l.created_seconds * 1000000000 + l.created_nanoseconds;
  };
  EXPECT_GE(ns(second) - ns(first), 20000000);
  ASSERT_EQ(second.frames.size(), 1u);
  // The frame in the second file keeps its recording-wide index 1.
  EXPECT_EQ(second.frames[0].frame_index_log, 1u);
}

TEST(OrluneRecorder, SizeLimitsCountPreamblesAndFrameHeaders) {
  const auto frame = make_frame(0, 8000);  // a little under 400 KB serialized
  const std::uint64_t per_frame = frame_bytes(frame);
  // These bounds make 1 MiB hold only a few frames, so the loops below stay short.
  ASSERT_GT(per_frame, 300000u);
  ASSERT_LT(per_frame, 400000u);
  {
    SCOPED_TRACE("total");
    TempDir tmp;
    auto config = config_in(tmp);
    config.max_total_size = kBytesPerMb;
    auto recorder = OrluneRecorder::create(config);
    ASSERT_TRUE(recorder.ok());
    // 36 + 3 frames stays under 1 MiB; the frame that crosses it is written and stops.
    const std::uint64_t needed = (kBytesPerMb - 36 + per_frame - 1) / per_frame;
    for (std::uint64_t i = 0; i + 1 < needed; ++i) {
      EXPECT_EQ(*recorder->record_frame(frame), RecordOutcome::ok());
    }
    EXPECT_EQ(*recorder->record_frame(frame), RecordOutcome::stop(StopReason::FileSizeLimit));
    // Once stopped, every further call returns stop and writes nothing; frames_recorded stays at
    // needed.
    EXPECT_EQ(*recorder->record_frame(frame), RecordOutcome::stop(StopReason::FileSizeLimit));
    EXPECT_EQ(recorder->frames_recorded(), needed);
    EXPECT_EQ(fs::file_size(tmp.path() / "run.orln"), 36 + needed * per_frame);
  }
  {
    SCOPED_TRACE("per file");
    TempDir tmp;
    auto config = config_in(tmp);
    config.size_per_file = kBytesPerMb;
    auto recorder = OrluneRecorder::create(config);
    ASSERT_TRUE(recorder.ok());
    // Per-file limits behave differently from total ones: the frame that crosses the limit returns
    // ok, and the split happens on the next call.
    const std::uint64_t per_file = (kBytesPerMb - 36 + per_frame - 1) / per_frame;
    for (std::uint64_t i = 0; i < per_file; ++i) {
      EXPECT_EQ(*recorder->record_frame(frame), RecordOutcome::ok());
    }
    // The first file has grown past the limit by the frame that crossed it.
    EXPECT_GT(fs::file_size(tmp.path() / "run.000.orln"), kBytesPerMb);
    // The next frame opens run.001 and goes into it, so that file holds its preamble and one
    // frame.
    EXPECT_EQ(*recorder->record_frame(frame), RecordOutcome::split(StopReason::FileSizeLimit));
    EXPECT_EQ(fs::file_size(tmp.path() / "run.001.orln"), 36 + per_frame);
    // 72 covers the two files' 36-byte preambles.
    EXPECT_EQ(recorder->total_bytes(), 72 + (per_file + 1) * per_frame);
  }
}

TEST(OrluneRecorder, DurationLimitsUseWholeSecondsElapsed) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  {
    SCOPED_TRACE("per file, frames every 0.4 s");
    // Frames 0.4 s apart: on time, the frames at 0.4 and 0.8 s are not yet a whole second into
    // the file and the one at 1.2 s is. The recorder's two instants are seen only within the
    // calls that take them: the file's start within the call that opens the file, the check
    // within the call that records. Where the calls make the outcome certain it is checked;
    // where a thread held up on a busy machine leaves a call across a whole second, either
    // outcome is right, and the next file starts within that call if it split.
    TempDir tmp;
    auto config = config_in(tmp);
    config.duration_per_file = 1;
    // created_from and start bracket the moment inside create at which the first file's start is
    // taken.
    const auto created_from = Clock::now();
    auto recorder = OrluneRecorder::create(config);
    ASSERT_TRUE(recorder.ok());
    const auto start = Clock::now();
    // The file's start time is known only to lie within this window, which moves to the call that
    // opened the newest file after each split.
    Clock::time_point file_start_from = created_from, file_start_to = start;
    const auto ok = RecordOutcome::ok();
    const auto split = RecordOutcome::split(StopReason::DurationLimit);
    // One entry per file; the first file starts empty and counts up.
    std::vector<std::size_t> frames_per_file = {0};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      // On time, frames land at 0, 0.4, 0.8 and 1.2 s, so the expected result is ok, ok, ok and
      // then split, giving files of 3 and 1 frames.
      std::this_thread::sleep_until(start + i * 400ms);
      const auto call_from = Clock::now();
      const auto outcome = *recorder->record_frame(make_frame(static_cast<std::uint32_t>(i), 2));
      const auto call_to = Clock::now();
      // If the call ended less than a second after the earliest possible file start, the file
      // cannot yet be a whole second old.
      if (call_to - file_start_from < 1s) {
        EXPECT_EQ(outcome, ok);
      }
      // If the call began a full second after the latest possible file start, the file must have
      // reached the limit.
      if (call_from - file_start_to >= 1s) {
        EXPECT_EQ(outcome, split);
      }
      if (outcome == split) {
        // A split opened the new file within this call, so the call's bounds become the new file's
        // window.
        file_start_from = call_from;
        file_start_to = call_to;
        frames_per_file.push_back(1);
      } else {
        EXPECT_EQ(outcome, ok);
        ++frames_per_file.back();
      }
    }
    ASSERT_EQ(files_in(tmp.path()).size(), frames_per_file.size());
    for (std::size_t f = 0; f < frames_per_file.size(); ++f) {
      EXPECT_EQ(parse_log(tmp.path() / fmt::format("run.{:03}.orln", f)).frames.size(),
                frames_per_file[f]);
    }
  }
  {
    SCOPED_TRACE("total");
    TempDir tmp;
    auto config = config_in(tmp);
    // Unlike the frame limit, a total duration stop refuses the frame that finds the time
    // exceeded: only the first frame is written.
    config.max_total_duration = 1;
    auto recorder = OrluneRecorder::create(config);
    ASSERT_TRUE(recorder.ok());
    EXPECT_EQ(*recorder->record_frame(make_frame(0, 2)), RecordOutcome::ok());
    std::this_thread::sleep_for(1050ms);
    EXPECT_EQ(*recorder->record_frame(make_frame(1, 2)),
              RecordOutcome::stop(StopReason::DurationLimit));
    EXPECT_EQ(recorder->frames_recorded(), 1u);
    EXPECT_EQ(parse_log(tmp.path() / "run.orln").frames.size(), 1u);
  }
}

TEST(OrluneRecorder, FrameLargerThanBufferIsRefused) {
  TempDir tmp;
  auto config = config_in(tmp);
  config.buffer_size = kBytesPerMb;
  auto recorder = OrluneRecorder::create(config);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder->record_frame(make_frame(0, 10)).ok());
  const auto size_before = fs::file_size(tmp.path() / "run.orln");
  // The refused frame changes neither the file size nor frames_recorded, and the recorder stays
  // usable.
  auto outcome = recorder->record_frame(make_frame(1, 30000));  // about 1.4 MB
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(), "Buffer too small");
  EXPECT_EQ(recorder->frames_recorded(), 1u);
  EXPECT_EQ(fs::file_size(tmp.path() / "run.orln"), size_before);
  // The next frame continues the recording with the next index.
  ASSERT_TRUE(recorder->record_frame(make_frame(2, 10)).ok());
  EXPECT_TRUE(holds_frames(tmp.path() / "run.orln", {make_frame(0, 10), make_frame(2, 10)}, 0));
}

TEST(OrluneRecorder, FrameThatCannotBeReadBackIsRefusedWithoutWriting) {
  TempDir tmp;
  auto config = config_in(tmp);
  config.buffer_size = kMaxBufferSize;
  auto recorder = OrluneRecorder::create(config);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder->record_frame(make_frame(0, 10)).ok());
  const auto size_before = fs::file_size(tmp.path() / "run.orln");
  // One point more than the largest frame the reader takes back (with an empty configuration):
  // it could never be read again. (The largest one itself is recorded and played back by the
  // Python tests.)
  OrluneFrameWrapper one_more;
  // Only the header is taken from a real frame; the point array is grown just past the readable
  // maximum.
  one_more.header = make_frame(1, 0).header;
  one_more.points.resize(kMaxReadableFramePoints + 1);
  auto outcome = recorder->record_frame(one_more);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text(),
            fmt::format("Frame of {} points is too large to be read back: its message of {} "
                        "words exceeds the reader's traversal limit of 8388608 words",
                        kMaxReadableFramePoints + 1, kTraversalLimitWords + 1));
  EXPECT_EQ(recorder->frames_recorded(), 1u);
  EXPECT_EQ(fs::file_size(tmp.path() / "run.orln"), size_before);
  ASSERT_TRUE(recorder->record_frame(make_frame(2, 10)).ok());
  EXPECT_TRUE(holds_frames(tmp.path() / "run.orln", {make_frame(0, 10), make_frame(2, 10)}, 0));
}

TEST(OrluneRecorder, NeverOverwritesAFile) {
  TempDir tmp;
  auto first = OrluneRecorder::create(config_in(tmp));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->record_frame(make_frame(0, 3)).ok());
  // A second recorder on the same path fails at create, and the first one's frame is left intact.
  auto second = OrluneRecorder::create(config_in(tmp));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(),
            fmt::format("Output file \"{}\" already exists", (tmp.path() / "run.orln").string()));
  EXPECT_TRUE(holds_frames(tmp.path() / "run.orln", {make_frame(0, 3)}, 0));
}

TEST(OrluneRecorder, SecondTimestampedRecorderInTheSameSecondFails) {
  // Two recorders started within one second get the same name. A try that happens to
  // straddle a second boundary is repeated, a few times at most.
  for (int attempt = 0; attempt < 5; ++attempt) {
    TempDir tmp;
    auto config = config_in(tmp);
    config.timestamp_filename = true;
    auto first = OrluneRecorder::create(config);
    ASSERT_TRUE(first.ok());
    auto second = OrluneRecorder::create(config);
    // Both names fell in different seconds, so nothing collided; try again in a fresh directory.
    if (second.ok()) continue;
    EXPECT_EQ(second.error().text(),
              fmt::format("Output file \"{}\" already exists", first->current_path().string()));
    // The failed recorder left no file of its own behind.
    EXPECT_EQ(files_in(tmp.path()).size(), 1u);
    return;
  }
  ADD_FAILURE() << "no two recorders started within the same second";
}

TEST(OrluneRecorder, FailedSplitIsRetriedWithTheSameName) {
  TempDir tmp;
  auto config = config_in(tmp);
  config.frames_per_file = 1;
  auto recorder = OrluneRecorder::create(config);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder->record_frame(make_frame(0, 3)).ok());
  // Someone else's file is in the way of the next name.
  const auto blocker = tmp.path() / "run.001.orln";
  { std::ofstream(blocker) << "not ours"; }
  // The split to run.001 fails because the name is taken; the frame is not recorded and
  // split_count stays at 1.
  auto blocked = recorder->record_frame(make_frame(1, 3));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().text(),
            fmt::format("Output file \"{}\" already exists", blocker.string()));
  // The foreign file is left untouched.
  EXPECT_EQ(testing::read_text(blocker), "not ours");
  EXPECT_EQ(recorder->frames_recorded(), 1u);
  EXPECT_EQ(recorder->split_count(), 1u);
  fs::remove(blocker);
  // After the blocker is removed, the same frame retries the same name and this time reports the
  // split.
  EXPECT_EQ(*recorder->record_frame(make_frame(1, 3)),
            RecordOutcome::split(StopReason::FrameLimit));
  // The new file's frame keeps index 1, since the failed attempt consumed no index.
  EXPECT_TRUE(holds_frames(blocker, {make_frame(1, 3)}, 1));
  EXPECT_EQ(recorder->split_count(), 2u);
}

TEST(OrluneRecorder, CreatesMissingDirectoryOrFails) {
  TempDir tmp;
  auto config = config_in(tmp);
  // Missing parent directories are created, and the .bin extension passes validation.
  config.output_path = tmp.path() / "a" / "b" / "run.bin";
  auto recorder = OrluneRecorder::create(config);
  ASSERT_TRUE(recorder.ok());
  EXPECT_EQ(fs::file_size(tmp.path() / "a" / "b" / "run.bin"), 36u);

  { std::ofstream(tmp.path() / "plain") << "x"; }
  // A regular file where a directory is needed makes directory creation fail, and the error names
  // the directory that was wanted.
  config.output_path = tmp.path() / "plain" / "sub" / "run.bin";
  auto failed = OrluneRecorder::create(config);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            fmt::format("Failed to create output directory: \"{}\"",
                        (tmp.path() / "plain" / "sub").string()));
}

TEST(OrluneRecorder, InvalidConfigurationCreatesNothing) {
  TempDir tmp;
  // A .txt output path fails validation before anything touches the disk.
  auto config = config_in(tmp, "run.txt");
  auto recorder = OrluneRecorder::create(config);
  ASSERT_FALSE(recorder.ok());
  EXPECT_EQ(recorder.error().text(), "RecorderConfig validation failed");
  EXPECT_TRUE(files_in(tmp.path()).empty());
}

TEST(OrluneRecorder, DroppedRecorderLeavesReadableFile) {
  TempDir tmp;
  {
    // The recorder goes out of scope without finalize; its frame must still parse.
    auto recorder = OrluneRecorder::create(config_in(tmp));
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder->record_frame(make_frame(0, 5)).ok());
  }
  EXPECT_TRUE(holds_frames(tmp.path() / "run.orln", {make_frame(0, 5)}, 0));
}

// ---- child processes: log lines, write failures, a killed recorder -------------------------

TEST(OrluneRecorderProcess, LogsFileChangesAndSummary) {
  TempDir tmp;
  const auto out = tmp.path() / "new" / "run.orln";
  // Log level debug, so the split reason and the closed-file lines appear as well. The output
  // directory does not exist yet, which produces the WARN line.
  auto child = testing::run_probe({"record", out.string(), "1", "2"}, "debug", tmp.path());
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, "frame 0: 0\nframe 1: 1\n");
  const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
  const auto dir = tmp.path() / "new";
  const std::vector<std::string> expected = {
      "WARN file_utils::filename_utils: Output directory does not exist. Creating: " + q(dir),
      "INFO orlune_recorder::orlune_recorder: Starting new file: " + q(dir / "run.000.orln"),
      "DEBUG orlune_recorder::orlune_recorder: Splitting file due to: frame limit reached",
      "DEBUG orlune_recorder::orlune_recorder: Closed file: " + q(dir / "run.000.orln") +
          " (1 frames, 0 MB)",
      "INFO orlune_recorder::orlune_recorder: Starting new file: " + q(dir / "run.001.orln"),
      "INFO orlune_recorder::orlune_recorder: Final file: " + q(dir / "run.001.orln") +
          " (1 frames, 0 MB)",
      "INFO orlune_recorder::orlune_recorder: Recording complete: 2 total frames in 2 files",
  };
  // The lines must match exactly and in this order, from creating the directory to the closing
  // summary.
  EXPECT_EQ(testing::log_lines(child.err), expected);
}

TEST(OrluneRecorderProcess, BareNameIsLoggedInCurrentDirectory) {
  TempDir tmp;
  const auto old = fs::current_path();
  fs::current_path(tmp.path());
  // Run inside the temp directory so that the relative name resolves there; its logged form gets a
  // "./" prefix.
  auto child = testing::run_probe({"record", "run.orln", "0", "0"}, "info", tmp.path());
  fs::current_path(old);
  ASSERT_EQ(child.exit_code, 0) << child.err;
  const std::vector<std::string> expected = {
      "INFO orlune_recorder::orlune_recorder: Starting new file: \"./run.orln\"",
      "INFO orlune_recorder::orlune_recorder: Final file: \"./run.orln\" (0 frames, 0 MB)",
      "INFO orlune_recorder::orlune_recorder: Recording complete: 0 total frames in 1 files",
  };
  EXPECT_EQ(testing::log_lines(child.err), expected);
  // With no frames, the file is just the preamble.
  EXPECT_EQ(fs::file_size(tmp.path() / "run.orln"), 36u);
}

TEST(OrluneRecorderProcess, FailedWriteLeavesNoPartialFrame) {
  TempDir tmp;
  const auto out = tmp.path() / "run.orln";
  const std::size_t points = 4000;
  const std::uint64_t per_frame = frame_bytes(make_frame(0, points));
  // Room for the preamble, two frames and half of the third.
  const std::uint64_t limit = 36 + 2 * per_frame + per_frame / 2;
  auto child = testing::run_probe({"fsize", out.string(), std::to_string(points),
                                   std::to_string(limit)},
                                  "off", tmp.path());
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // The probe reports two good frames, then the error from the third write; the next record then
  // succeeds, bringing frames_recorded to 3.
  EXPECT_EQ(child.out,
            "frame: 0\nframe: 0\n"
            "error: File too large (os error 27)\n"
            "frames_recorded: 2\n"
            "after: ok\n"
            "frames_recorded: 3\n");
  // The torn third frame was cut away; the frame recorded afterwards follows the second.
  std::vector<OrluneFrameWrapper> expected = {make_frame(0, points), make_frame(1, points),
                                              make_frame(3, points)};
  // The file holds frames 0, 1 and 3 back to back, with nothing left of frame 2.
  EXPECT_TRUE(holds_frames(out, expected, 0));
}

TEST(OrluneRecorderProcess, FailedPreambleLeavesNoFile) {
  TempDir tmp;
  const auto out = tmp.path() / "run.orln";
  // The limit also bounds the probe's report (30 bytes), but not the 36-byte preamble.
  auto child = testing::run_probe({"fsize_create", out.string(), "30"}, "off", tmp.path());
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, "File too large (os error 27)\n");
  // A create whose preamble cannot be written leaves no file at all.
  EXPECT_FALSE(fs::exists(out));
}

TEST(OrluneRecorderProcess, KilledRecorderLeavesEveryFrame) {
  TempDir tmp;
  const auto out = tmp.path() / "run.orln";
  // The child is killed with SIGKILL, so no destructor or finalize runs; whatever is on disk was
  // written by earlier record calls.
  auto child = testing::run_probe({"killed", out.string(), "2", "5"}, "off", tmp.path());
  EXPECT_EQ(child.signal, SIGKILL);
  EXPECT_EQ(child.out, "frame 0: 0\nframe 1: 0\nframe 2: 1\nframe 3: 0\nframe 4: 1\n");
  const auto files = files_in(tmp.path());
  ASSERT_EQ(files.size(), 3u);
  std::size_t total = 0;
  for (const auto& f : files) {
    auto log = parse_log(f);
    EXPECT_TRUE(log.valid) << f << ": " << log.problem;
    // The log indices run on without gaps across all three files, and every file parses as valid.
    for (const auto& frame : log.frames) EXPECT_EQ(frame.frame_index_log, total++);
  }
  EXPECT_EQ(total, 5u);
}

}  // namespace
}  // namespace orl::rec
