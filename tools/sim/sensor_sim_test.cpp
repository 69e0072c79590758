// The simulated sensor's command line, run as a child process: its usage, the answer to a
// bad argument (what was wrong, then the usage, exit code 2) instead of an abort, and runs
// that fail saying so (exit code 1) instead of reporting success.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/child_process.h"
#include "base/testing/free_port.h"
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
      {{"--to", "127.0.0.1:0", "--stream", "--threads"}, "--threads needs a value"},
      {{"--to", "127.0.0.1:http", "--stream"},
       "--to takes an address and a port (HOST:PORT), not \"127.0.0.1:http\""},
      // Numbers the option cannot take, those too large for their type among them, are out of
      // range, and the message gives the range.
      {{"--to", "127.0.0.1:0", "--stream", "--rate", "1e400"},
       "--rate \"1e400\" is out of range (a number from 0 to 1.79769e+308)"},
      {{"--to", "127.0.0.1:0", "--stream", "--seconds", "-1"},
       "--seconds \"-1\" is out of range (a number from 0 to 1.79769e+308)"},
      {{"--to", "127.0.0.1:0", "--stream", "--frames", "18446744073709551616"},
       "--frames \"18446744073709551616\" is out of range (a whole number from 0 to "
       "18446744073709551615)"},
      {{"--to", "127.0.0.1:0", "--stream", "--groups-per-frame", "0"},
       "--groups-per-frame \"0\" is out of range (a whole number from 1 to 4294967295)"},
      {{"--to", "127.0.0.1:0", "--stream", "--start-seq", "4294967296"},
       "--start-seq \"4294967296\" is out of range (a whole number from 0 to 4294967295)"},
      {{"--to", "127.0.0.1:0", "--stream", "--threads", "0"},
       "--threads \"0\" is out of range (a whole number from 1 to 256)"},
      {{"--to", "127.0.0.1:99999", "--stream"},
       "--to \"127.0.0.1:99999\" is out of range (a port from 0 to 65535)"},
      {{"--multicast", "127.0.0.1:0", "--stream"}, "not a multicast group"},
      {{"--to", "127.0.0.1:0", "--stream", "--bogus"}, "unknown argument --bogus"},
      {{"--stream"}, "--to or --multicast is needed"},
      {{"--to", "127.0.0.1:0"}, "--script or --stream is needed"},
      // More threads than are of use: refused before any is started.
      {{"--to", "127.0.0.1:0", "--stream", "--threads", "100000"},
       "--threads \"100000\" is out of range (a whole number from 1 to 256)"},
      // One destination and one kind of run: a second would silently win over the first.
      {{"--to", "127.0.0.1:0", "--multicast", "239.255.0.1:0", "--stream"},
       "--to and --multicast cannot be used together"},
      {{"--multicast", "239.255.0.1:0", "--to", "127.0.0.1:0", "--stream"},
       "--to and --multicast cannot be used together"},
      {{"--to", "127.0.0.1:0", "--to", "127.0.0.1:1", "--stream"}, "--to is given more than once"},
      {{"--to", "127.0.0.1:0", "--stream", "--script", "-"},
       "--script and --stream cannot be used together"},
      {{"--to", "127.0.0.1:0", "--script", "-", "--stream"},
       "--script and --stream cannot be used together"},
      {{"--to", "127.0.0.1:0", "--script", "-", "--script", "-"},
       "--script is given more than once"},
      // An option of the stream is not silently ignored by a script.
      {{"--to", "127.0.0.1:0", "--script", "-", "--rate", "10"}, "--rate is an option of --stream"},
      // A group without --multicast's settings would leave through the default interface.
      {{"--to", "239.255.0.1:0", "--stream"},
       "--to takes a unicast address, not the multicast group \"239.255.0.1:0\""},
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

// What the summary line says ("sent N groups in S s", the whole of the standard output): the
// groups sent and the seconds the run took; sent is -1 when the output is not that line.
struct Summary {
  long long sent = -1;
  double seconds = 0;
};

Summary summary_of(const std::string& out) {
  unsigned long long sent = 0;
  double seconds = 0;
  int length = 0;
  if (std::sscanf(out.c_str(), "sent %llu groups in %lf s\n%n", &sent, &seconds, &length) != 2 ||
      static_cast<std::size_t>(length) != out.size()) {
    return {};
  }
  return {static_cast<long long>(sent), seconds};
}

// Sends that fail, and a script that cannot be read, are said on standard error and end the
// run with 1. Port 0 is a destination that every send is refused for (EINVAL).
TEST(SensorSim, FailuresAreSaidAndEndTheRunWithOne) {
  orl::testing::TempDir dir;
  const std::string script = (dir.path() / "script.txt").string();
  std::ofstream(script) << "1 0\nempty\ngarbage\n";
  const std::string missing = (dir.path() / "missing.txt").string();
  const std::string einval = std::strerror(EINVAL);
  struct Case {
    std::vector<std::string> args;
    long long sent;  // what the summary line says; -1: no output expected
    std::string err;
  };
  const Case kCases[] = {
      {{"--to", "127.0.0.1:0", "--stream", "--frames", "1"},
       0,
       "sensor_sim: sending to 127.0.0.1:0 failed: " + einval +
           "\nsensor_sim: 720 of 720 sends to 127.0.0.1:0 failed\n"},
      {{"--to", "127.0.0.1:0", "--script", script},
       -1,
       "sensor_sim: sending to 127.0.0.1:0 failed: " + einval +
           "\nsensor_sim: 3 of 3 sends to 127.0.0.1:0 failed\n"},
      {{"--to", "127.0.0.1:0", "--script", dir.path().string()},
       -1,
       "sensor_sim: cannot read " + dir.path().string() + ": " + std::strerror(EISDIR) + "\n"},
      {{"--to", "127.0.0.1:0", "--script", missing},
       -1,
       "sensor_sim: cannot read " + missing + ": " + std::strerror(ENOENT) + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> argv{sensor_sim()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = run_child(argv);
    EXPECT_EQ(run.exit_code, 1);
    if (c.sent < 0) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(summary_of(run.out).sent, c.sent) << run.out;
    }
    EXPECT_EQ(run.err, c.err);
  }
}

// Streams to a port that nobody listens on (a sensor's normal case), each with a bounded
// count or time: they send what they were asked to and end with 0. A run that a time limit
// ends is judged by what it cannot do whatever the machine's speed: send more than it may, or
// end before the limit; how many groups go before the limit depends on how soon its thread
// runs, and on a busy machine that can be none.
TEST(SensorSim, StreamsSendWhatTheyWereAskedFor) {
  const std::string to = "127.0.0.1:" + std::to_string(orl::testing::free_udp_port());
  struct Case {
    std::vector<std::string> args;
    long long fewest;    // groups the summary line says, at least
    long long most;      // and at most
    double seconds;      // the run lasts at least this long
  };
  constexpr long long kAny = std::numeric_limits<long long>::max();
  const Case kCases[] = {
      {{"--frames", "2", "--groups-per-frame", "50", "--threads", "2"}, 100, 100, 0},
      // A rate so small that the second group's time is past what the clock counts: it waits
      // the longest wait there is, which the time limit cuts short.
      {{"--rate", "1e-10", "--frames", "1", "--groups-per-frame", "2", "--seconds", "0.5"},
       0, 1, 0.5},
      // Too small for a double is the smallest rate there is, not 0 (as fast as possible).
      {{"--rate", "1e-400", "--frames", "1", "--groups-per-frame", "2", "--seconds", "0.2"},
       0, 1, 0.2},
      // A time limit past what the clock counts is no limit, not one already over.
      {{"--seconds", "1e10", "--frames", "1", "--groups-per-frame", "3"}, 3, 3, 0},
      // Frames times groups past 64 bits: as many groups as 64 bits count, sent until the time
      // limit, not none at once.
      {{"--frames", "9223372036854775808", "--groups-per-frame", "2", "--seconds", "0.2"},
       0, kAny, 0.2},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> argv{sensor_sim(), "--to", to, "--stream"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    auto run = run_child(argv, {}, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Summary summary = summary_of(run.out);
    EXPECT_GE(summary.sent, c.fewest) << run.out;
    EXPECT_LE(summary.sent, c.most) << run.out;
    EXPECT_GE(summary.seconds, c.seconds) << run.out;
  }
}

TEST(SensorSim, ABadScriptLineEndsTheRunWithTwo) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case kCases[] = {
      {"1 x", "FRAME and SEQ must be whole numbers"},
      {"sleep soon", "not a number of milliseconds"},
      {"1 0 drop=many", "drop must be a whole number"},
      {"4294967296 0", "FRAME is out of range (from 0 to 4294967295)"},
      {"1 4294967296", "SEQ is out of range (from 0 to 4294967295)"},
      {"sleep 4294967296", "MS is out of range (from 0 to 4294967295)"},
      {"1 0 type=65536", "type is out of range (from 0 to 65535)"},
      // The datagram holds a float.
      {"1 0 range=1e39", "range is out of range (from -3.40282e+38 to 3.40282e+38)"},
  };
  orl::testing::TempDir dir;
  const auto script = (dir.path() / "script.txt").string();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    std::ofstream(script) << "# frames\n" << c.line << "\n";
    auto run = run_child({sensor_sim(), "--to", "127.0.0.1:0", "--script", script});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, std::string("sensor_sim: script line 2: ") + c.message + ": \"" + c.line +
                           "\"\n");
  }
}

}  // namespace
