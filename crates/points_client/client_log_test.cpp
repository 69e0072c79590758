// The client's log lines, read from the standard error of a child process that installs the
// logger and runs a script against a client (client_log_probe.cpp).
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/child_process.h"

namespace {

struct Line {
  std::string level;
  std::string message;
};

struct ProbeRun {
  std::vector<Line> lines;  // the client's own lines, in order
  std::string err;
  int status = -1;
};

ProbeRun run_probe(std::vector<std::string> args) {
  args.insert(args.begin(), CLIENT_LOG_PROBE);
  const auto child = orl::testing::run_child(args);
  ProbeRun run;
  run.err = child.err;
  run.status = child.exit_code;

  static const std::regex kLine(R"(\[\S+ (\w+)\s+points_client::points_client\] (.*))");
  std::size_t start = 0;
  while (start < run.err.size()) {
    auto nl = run.err.find('\n', start);
    if (nl == std::string::npos) nl = run.err.size();
    std::smatch m;
    const std::string text = run.err.substr(start, nl - start);
    if (std::regex_match(text, m, kLine)) run.lines.push_back({m[1], m[2]});
    start = nl + 1;
  }
  return run;
}

std::vector<std::string> messages(const ProbeRun& run) {
  std::vector<std::string> out;
  for (const auto& l : run.lines) out.push_back(l.message);
  return out;
}

std::string percent(std::uint64_t dropped, std::uint64_t processed) {
  const float ratio = static_cast<float>(dropped) / static_cast<float>(dropped + processed);
  return fmt::format("{:.9f}", ratio * 100.0f);
}

TEST(PointsClientLog, SummaryOfAnUntouchedClient) {
  auto run = run_probe({"--"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> kExpected = {
      "PointsClient shutting down", "Total processed frames: 0",
      "Total processed point groups: 0", "No dropped frames", "No dropped point groups"};
  EXPECT_EQ(messages(run), kExpected) << run.err;
  for (const auto& l : run.lines) EXPECT_EQ(l.level, "INFO");
}

TEST(PointsClientLog, LostPointGroups) {
  auto run = run_probe({"--", "g:1:10", "g:1:11", "g:1:15", "g:1:15", "g:1:14", "g:1:16", "g:1:20",
                        "wait:7"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> kExpected = {
      "Dropped 3 PointGroup messages (3 total)",
      // A repeat and a step back count nothing, but the step back is the new reference.
      "Dropped 1 PointGroup messages (4 total)",
      "Dropped 3 PointGroup messages (7 total)",
      "PointsClient shutting down",
      "Total processed frames: 0",
      "Total processed point groups: 7",
      "No dropped frames",
      "Dropped point groups: 7 [" + percent(7, 7) + "%]"};
  EXPECT_EQ(messages(run), kExpected) << run.err;
  EXPECT_EQ(run.lines[0].level, "WARN");
  EXPECT_EQ(run.lines.back().level, "WARN");
}

TEST(PointsClientLog, SequenceWrapCountsOnlyForwardGaps) {
  auto run = run_probe({"--", "g:1:4294967290", "g:1:5", "g:1:4294967295", "g:1:2", "wait:4"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto m = messages(run);
  ASSERT_FALSE(m.empty());
  // 4294967290 -> 5 counts nothing (a jump across the wrap); 5 -> 4294967295 is a step back
  // across the wrap, however far forward it looks; 4294967295 -> 2 misses 0 and 1.
  EXPECT_EQ(m[0], "Dropped 2 PointGroup messages (2 total)");
  EXPECT_EQ(m[1], "PointsClient shutting down");
}

TEST(PointsClientLog, GroupArrivingLateAcrossTheWrapIsNoLoss) {
  // 4294967295 arrives late, after 0: a step back, not four billion lost groups. The group
  // after it seems to skip 0 and counts one, as any reordering does (5, 7, 6, 8 counts two).
  auto run = run_probe({"--", "g:1:4294967293", "g:1:4294967294", "g:1:0", "g:1:4294967295",
                        "g:1:1", "g:1:2", "wait:6"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> kExpected = {
      "Dropped 1 PointGroup messages (1 total)",
      "PointsClient shutting down",
      "Total processed frames: 0",
      "Total processed point groups: 6",
      "No dropped frames",
      "Dropped point groups: 1 [" + percent(1, 6) + "%]"};
  EXPECT_EQ(messages(run), kExpected) << run.err;
}

TEST(PointsClientLog, UnusableDatagramsLeaveNoTrace) {
  auto run = run_probe({"--", "empty", "garbage", "g:1:1", "wait:1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> kExpected = {
      "PointsClient shutting down", "Total processed frames: 0",
      "Total processed point groups: 1", "No dropped frames", "No dropped point groups"};
  EXPECT_EQ(messages(run), kExpected) << run.err;
}

TEST(PointsClientLog, IncompatibleProtoOncePerFrame) {
  auto run = run_probe({"--", "g:1:0:0.3.0", "g:2:1:0.3.0", "g:2:2:0.3.0", "g:3:3:0.3.0", "g:4:4",
                        "g:4:5:0.3.0", "wait:6"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto m = messages(run);
  const std::string kWarning =
      "Received incompatible proto version 0.3.0 to API proto version 0.2.2";
  // Frames 2 and 3 open with a 0.3.0 group; frame 1 is adopted without a boundary and frame 4
  // opens with a 0.2.2 group.
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0], kWarning);
  EXPECT_EQ(m[1], kWarning);
  EXPECT_EQ(m[2], "PointsClient shutting down");
}

TEST(PointsClientLog, FramesReplacedUnreadAreCountedAndSummarised) {
  // Frame 1 is discarded; 2, 3 and 4 are published before one take; later 5 is taken: two
  // taken, two dropped.
  auto run = run_probe({"--", "g:1:0", "g:2:1", "g:3:2", "g:4:3", "g:5:4", "g:5:5", "wait:6",
                        "take", "none", "g:6:6", "take"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> kExpected = {
      "Dropped 2 frames since last read", "PointsClient shutting down",
      "Total processed frames: 2",        "Total processed point groups: 7",
      "Dropped frames: 2 [50.000000000%]", "No dropped point groups"};
  EXPECT_EQ(messages(run), kExpected) << run.err;
}

TEST(PointsClientLog, ThreeTakenOneDropped) {
  auto run = run_probe({"--", "g:1:0", "g:2:1", "g:3:2", "take", "g:4:3", "take", "g:5:4", "g:6:5",
                        "g:6:6", "wait:7", "take"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto m = messages(run);
  ASSERT_EQ(m.size(), 6u) << run.err;
  EXPECT_EQ(m[0], "Dropped 1 frames since last read");
  EXPECT_EQ(m[2], "Total processed frames: 3");
  EXPECT_EQ(m[4], "Dropped frames: 1 [25.000000000%]");
}

TEST(PointsClientLog, BufferTooSmallThenLargeEnough) {
  auto run = run_probe({"--", "g:1:0", "g:2:1", "g:3:2", "g:3:3", "wait:4", "move:0", "move:100",
                        "move", "none"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> kExpected = {
      "Failed to serialize frame: Buffer too small", "Failed to serialize frame: Buffer too small",
      "PointsClient shutting down",                  "Total processed frames: 1",
      "Total processed point groups: 4",             "No dropped frames",
      "No dropped point groups"};
  EXPECT_EQ(messages(run), kExpected) << run.err;
}

}  // namespace
