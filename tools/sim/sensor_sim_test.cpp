// The simulated sensor's command line, run as a child process: its usage, and the answer to a
// bad argument (what was wrong, then the usage, exit code 2) instead of an abort.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/child_process.h"
#include "base/testing/temp_dir.h"

namespace {

using orl::testing::run_child;

std::string sensor_sim() {
  const char* dir = std::getenv("ORL_TEST_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/tools/sensor_sim";
}

constexpr const char* kUsageStart = "usage: sensor_sim (--to HOST:PORT | --multicast GROUP:PORT)";

TEST(SensorSim, HelpPrintsTheUsage) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    auto run = run_child({sensor_sim(), "--to", "127.0.0.1:0", flag});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind(kUsageStart, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--groups-per-frame G"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

TEST(SensorSim, BadArgumentsGetWhatWasWrongAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"--to", "127.0.0.1:0", "--stream", "--frames", "abc"},
       "--frames takes a whole number, not \"abc\""},
      {{"--to", "127.0.0.1:0", "--stream", "--frames", "-1"},
       "--frames takes a whole number, not \"-1\""},
      {{"--to", "127.0.0.1:0", "--stream", "--rate", "fast"},
       "--rate takes a number of at least 0, not \"fast\""},
      {{"--to", "127.0.0.1:0", "--stream", "--seconds", "nan"},
       "--seconds takes a number of at least 0, not \"nan\""},
      {{"--to", "127.0.0.1:0", "--stream", "--threads", "0"},
       "--threads takes a whole number above 0, not \"0\""},
      {{"--to", "127.0.0.1:0", "--stream", "--start-seq", "4294967296"},
       "--start-seq takes a whole number, not \"4294967296\""},
      {{"--to", "127.0.0.1:0", "--stream", "--threads"}, "--threads needs a value"},
      {{"--to", "127.0.0.1:99999", "--stream"},
       "--to takes an address and a port (HOST:PORT), not \"127.0.0.1:99999\""},
      {{"--multicast", "127.0.0.1:0", "--stream"}, "not a multicast group"},
      {{"--to", "127.0.0.1:0", "--stream", "--bogus"}, "unknown argument --bogus"},
      {{"--stream"}, "--to or --multicast is needed"},
      {{"--to", "127.0.0.1:0"}, "--script or --stream is needed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> argv{sensor_sim()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = run_child(argv);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string("sensor_sim: ") + c.message + "\n\n" + kUsageStart, 0),
              0u)
        << run.err;
  }
}

TEST(SensorSim, GoodArgumentsStillRun) {
  // Nothing to send: the stream ends at once.
  auto run = run_child({sensor_sim(), "--to", "127.0.0.1:0", "--stream", "--frames", "0",
                        "--rate", "1e3", "--seconds", "0.5"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("sent 0 groups in ", 0), 0u) << run.out;
}

TEST(SensorSim, ABadScriptLineEndsTheRunWithTwo) {
  orl::testing::TempDir dir;
  const auto script = (dir.path() / "script.txt").string();
  std::ofstream(script) << "# frames\n1 x\n";
  auto run = run_child({sensor_sim(), "--to", "127.0.0.1:0", "--script", script});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "sensor_sim: script line 2: FRAME and SEQ must be whole numbers: \"1 x\"\n");
}

}  // namespace
