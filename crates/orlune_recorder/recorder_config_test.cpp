/*
 * Tests RecorderConfig's rules, its text form and the byte, duration and megabyte helpers. Most
 * tests are tables, with each case labelled through SCOPED_TRACE so that a failure names it. The
 * last two tests run the probe as a child process and check what validate writes to standard error
 * and standard output.
 */
#include "crates/orlune_recorder/recorder_config.h"

#include <functional>

#include <gtest/gtest.h>

#include "crates/orlune_recorder/recorder_test_support.h"

namespace orl::rec {
namespace {

using Strings = std::vector<std::string>;

// Only the path is set. The defaults (timestamp on, 4 MB buffer, no limits) already pass, so each
// case's change alone decides its messages.
RecorderConfig valid_config() {
  RecorderConfig c;
  c.output_path = "logs/run.orln";
  return c;
}

// Each expected list is the exact message sequence, in the order problems() checks its rules.
TEST(RecorderConfig, ProblemsFollowEveryRuleInOrder) {
  struct Case {
    const char* name;
    std::function<void(RecorderConfig&)> change;
    Strings expected;
  };
  const Case kCases[] = {
      {"valid", [](RecorderConfig&) {}, {}},
      {"bin extension", [](RecorderConfig& c) { c.output_path = "a/rec.bin"; }, {}},
      {"empty path",
       [](RecorderConfig& c) { c.output_path = ""; },
       {"Output path cannot be empty", "Output path must have a file extension (.bin or .orln)"}},
      {"upper-case extension",
       [](RecorderConfig& c) { c.output_path = "rec.BIN"; },
       {"Invalid file extension '.BIN'. Only '.bin' and '.orln' are supported"}},
      {"trailing dot",
       [](RecorderConfig& c) { c.output_path = "rec."; },
       {"Invalid file extension '.'. Only '.bin' and '.orln' are supported"}},
      {"dot name",
       [](RecorderConfig& c) { c.output_path = ".orln"; },
       {"Output path must have a file extension (.bin or .orln)"}},
      {"no extension",
       [](RecorderConfig& c) { c.output_path = "logs/run"; },
       {"Output path must have a file extension (.bin or .orln)"}},
      {"extension not UTF-8",
       [](RecorderConfig& c) { c.output_path = "run.or\xFF"; },
       {"Output path must have a file extension (.bin or .orln)"}},
      {"zero limits",
       [](RecorderConfig& c) {
         // The size fields are left out here because a zero size breaks the 1 MB rule, not the
         // greater-than-zero one.
         c.frames_per_file = 0;
         c.duration_per_file = 0;
         c.max_total_frames = 0;
         c.max_total_duration = 0;
       },
       {"frames_per_file must be greater than 0", "duration_per_file must be greater than 0",
        "max_total_frames must be greater than 0", "max_total_duration must be greater than 0"}},
      {"zero frames per file under a total",
       [](RecorderConfig& c) {
         // The per-file value of 0 is not above the total of 5, so only the greater-than-zero rule
         // fires.
         c.frames_per_file = 0;
         c.max_total_frames = 5;
       },
       {"frames_per_file must be greater than 0"}},
      {"buffer zero",
       [](RecorderConfig& c) { c.buffer_size = 0; },
       {"buffer_size should be at least 1MB for reasonable performance"}},
      {"buffer just below 1MB",
       [](RecorderConfig& c) { c.buffer_size = 1048575; },
       {"buffer_size should be at least 1MB for reasonable performance"}},
      {"buffer 1MB", [](RecorderConfig& c) { c.buffer_size = 1048576; }, {}},
      {"buffer 64MB", [](RecorderConfig& c) { c.buffer_size = 67108864; }, {}},
      {"buffer just above 64MB",
       [](RecorderConfig& c) { c.buffer_size = 67108865; },
       {"buffer_size should not exceed 64MB to avoid excessive memory usage"}},
      {"sizes below 1MB",
       [](RecorderConfig& c) {
         // 1048575 is one byte short of 1 MB. Rules do not stop each other, so these two fields
         // give three messages.
         c.size_per_file = 1048575;
         c.max_total_size = 0;
       },
       {"size_per_file must not be less than 1 MB", "max_total_size must not be less than 1 MB",
        "size_per_file (1048575) cannot be greater than max_total_size (0)"}},
      {"size per file 1MB", [](RecorderConfig& c) { c.size_per_file = 1048576; }, {}},
      {"frames per file equal to total",
       [](RecorderConfig& c) {
         // Equal per-file and total values are allowed.
         c.frames_per_file = 5;
         c.max_total_frames = 5;
       },
       {}},
      {"per-file above totals",
       [](RecorderConfig& c) {
         // Each pair is one step over its total. 3 MB is 3145728 bytes and 2 MB is 2097152, the
         // numbers the messages print.
         c.frames_per_file = 10;
         c.max_total_frames = 5;
         c.duration_per_file = 61;
         c.max_total_duration = 60;
         c.size_per_file = 3 * kBytesPerMb;
         c.max_total_size = 2 * kBytesPerMb;
       },
       {"frames_per_file (10) cannot be greater than max_total_frames (5)",
        "duration_per_file (61) cannot be greater than max_total_duration (60)",
        "size_per_file (3145728) cannot be greater than max_total_size (2097152)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecorderConfig config = valid_config();
    c.change(config);
    EXPECT_EQ(config.problems(), c.expected);
    // validate() succeeds exactly when problems() is empty.
    EXPECT_EQ(config.validate().ok(), c.expected.empty());
  }
}

TEST(RecorderConfig, ValidateFailsWithOneMessage) {
  RecorderConfig config = valid_config();
  config.buffer_size = 0;
  auto status = config.validate();
  ASSERT_FALSE(status.ok());
  // The error holds only the fixed text and no context; the individual messages reach only the
  // log.
  EXPECT_EQ(status.error().text(), "RecorderConfig validation failed");
  EXPECT_TRUE(status.error().context().empty());
}

// With the defaults, the timestamp note appears and the 4 MB buffer prints as "4.0 MB".
TEST(RecorderConfig, TextForm) {
  RecorderConfig config = valid_config();
  EXPECT_EQ(config.to_string(),
            "RecorderConfig {\n"
            "  Output: logs/run.orln (with timestamp)\n"
            "  Per-file limits:\n"
            "    Frames: unlimited\n"
            "    Duration: unlimited\n"
            "    Size: unlimited\n"
            "  Total limits:\n"
            "    Frames: unlimited\n"
            "    Duration: unlimited\n"
            "    Size: unlimited\n"
            "  Buffer size: 4.0 MB\n"
            "}");
  // The invalid byte \xFF is shown as the replacement character EF BF BD. Turning off the
  // timestamp leaves a trailing space after ".bin".
  config.output_path = "bad\xFF.bin";
  config.timestamp_filename = false;
  config.frames_per_file = 100;
  config.duration_per_file = 90;
  config.size_per_file = 1536;
  // Zero is printed as "0", not "unlimited": the text form shows values even when validation would
  // refuse them.
  config.max_total_frames = 0;
  config.max_total_duration = 3661;
  // 5 << 30 bytes is 5 GiB, printed as "5.0 GB".
  config.max_total_size = 5ull << 30;
  config.buffer_size = 1048576;
  EXPECT_EQ(fmt::format("{}", config),
            "RecorderConfig {\n"
            "  Output: bad\xEF\xBF\xBD.bin \n"
            "  Per-file limits:\n"
            "    Frames: 100\n"
            "    Duration: 1m 30s\n"
            "    Size: 1.5 KB\n"
            "  Total limits:\n"
            "    Frames: 0\n"
            "    Duration: 1h 1m 1s\n"
            "    Size: 5.0 GB\n"
            "  Buffer size: 1.0 MB\n"
            "}");
}

TEST(FormatBytes, OneDecimalFromKilobytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The last three cases check the top unit. 2^40 bytes is 1 TB. 2^50 bytes stays in TB as 1024.0.
  // UINT64_MAX divided by 2^40 is about 16777216.
  const Case kCases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // exactly 1.25: the half goes to the even digit
      {1048575, "1024.0 KB"},  // the unit step looks at the unrounded value
      {1048576, "1.0 MB"},
      {4194304, "4.0 MB"},
      {1073741824, "1.0 GB"},
      {1099511627776ull, "1.0 TB"},
      {1125899906842624ull, "1024.0 TB"},  // no unit beyond TB
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_bytes(c.bytes), c.text);
  }
}

TEST(FormatDuration, HoursMinutesSeconds) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // 90000 seconds is 25 hours, which shows that hours never roll over into days.
  const Case kCases[] = {
      {0, "0s"},       {45, "45s"},          {59, "59s"},          {60, "1m 0s"},
      {90, "1m 30s"},  {3599, "59m 59s"},    {3600, "1h 0m 0s"},   {3661, "1h 1m 1s"},
      {90000, "25h 0m 0s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_duration(c.seconds), c.text);
  }
}

// The cut is at 2^44 MB, because 2^44 times 2^20 would be 2^64, one past the largest value. One
// megabyte less still converts exactly.
TEST(MbToBytes, SaturatesBeyondSixtyFourBits) {
  EXPECT_EQ(mb_to_bytes(0), 0u);
  EXPECT_EQ(mb_to_bytes(4), 4194304u);
  EXPECT_EQ(mb_to_bytes((1ull << 44) - 1), ((1ull << 44) - 1) * 1048576);
  EXPECT_EQ(mb_to_bytes(1ull << 44), UINT64_MAX);
}

TEST(RecorderConfig, ValidationIsLoggedLineByLine) {
  testing::TempDir tmp;
  // An empty path, a buffer of 0 MB and 10 frames per file over a total of 5.
  auto child = testing::run_probe({"validate", "", "0", "10", "5"}, "info", tmp.path());
  // The validate scenario exits with 0 even when validation fails. The outcome is read from
  // standard output instead.
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, "RecorderConfig validation failed\n");
  // After the first line of the logged text form, the logger indents its remaining lines, as the
  // expected strings show.
  const Strings expected = {
      "ERROR orlune_recorder::orlune_recorder: RecorderConfig validation failed",
      "ERROR orlune_recorder::orlune_recorder: RecorderConfig {",
      "      Output:  (with timestamp)",
      "      Per-file limits:",
      "        Frames: 10",
      "        Duration: unlimited",
      "        Size: unlimited",
      "      Total limits:",
      "        Frames: 5",
      "        Duration: unlimited",
      "        Size: unlimited",
      "      Buffer size: 0 B",
      "    }",
      "ERROR orlune_recorder::orlune_recorder:  - Output path cannot be empty",
      "ERROR orlune_recorder::orlune_recorder:  - Output path must have a file extension (.bin or "
      ".orln)",
      "ERROR orlune_recorder::orlune_recorder:  - buffer_size should be at least 1MB for "
      "reasonable performance",
      "ERROR orlune_recorder::orlune_recorder:  - frames_per_file (10) cannot be greater than "
      "max_total_frames (5)",
  };
  EXPECT_EQ(testing::log_lines(child.err), expected);
}

TEST(RecorderConfig, ValidConfigurationLogsNothing) {
  testing::TempDir tmp;
  // Zero frame arguments leave the limits absent. Even at trace level, a valid configuration
  // writes nothing to standard error.
  auto child = testing::run_probe({"validate", "run.orln", "4", "0", "0"}, "trace", tmp.path());
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.out, "ok\n");
  EXPECT_EQ(child.err, "");
}

}  // namespace
}  // namespace orl::rec
