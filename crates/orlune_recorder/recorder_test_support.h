// Test helpers: a temporary directory, frames, a data-log parser written independently of the
// library's decoder (it reads the bytes by hand), and a child-process runner.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "crates/orlune_recorder/recorder_test_frames.h"
#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::rec::testing {
namespace fs = std::filesystem;

using orl::testing::TempDir;

// A file that cannot be opened yields no bytes, and parse_log then reports it as shorter than the
// preamble.
inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian field at an offset.
template <typename T>
T le(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Bytes go in low byte first, so 1C 00 00 00 read as a uint32 gives 28. at() throws when the
  // field runs past the end, which is why parse_log checks lengths before each read.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{b.at(at + i)} << (8 * i);
  return static_cast<T>(v);
}

// One frame as parse_log finds it. A 26-byte header holds seconds at 0 (8 bytes), nanoseconds at
// 8, message_version at 12, frame_index_log at 16, data_size at 20 and message_type at 24 (2
// bytes). It is followed by data_size body bytes.
struct ParsedFrame {
  std::int64_t timestamp_seconds;
  std::int32_t timestamp_nanoseconds;
  std::uint32_t message_version;
  std::uint32_t frame_index_log;
  std::uint32_t data_size;
  std::uint16_t message_type;
  std::vector<std::uint8_t> body;
};

// When valid is false, problem names the first check that failed, and the fields read before it
// stay filled.
struct ParsedLog {
  bool valid = false;  // magic, sizes and frame boundaries all as expected
  std::string problem;
  std::int64_t created_seconds = 0;
  std::int32_t created_nanoseconds = 0;
  std::uint32_t api_version = 0;
  std::uint32_t frame_header_size = 0;
  std::uint64_t total_frames = 0;
  std::vector<ParsedFrame> frames;
};

// Parses a whole file; a file that does not end exactly after its last frame is not valid.
inline ParsedLog parse_log(const fs::path& path) {
  ParsedLog log;
  const auto b = read_bytes(path);
  // The 36-byte preamble is 4 magic bytes, a 4-byte size, then 28 bytes of created seconds (8),
  // nanoseconds (4), api version (4), frame header size (4) and total frames (8).
  if (b.size() < 36) {
    log.problem = "shorter than the preamble";
    return log;
  }
  const bool magic = b[0] == 'O' && b[1] == 'R' && b[2] == 'L' && b[3] == 'N';
  // The size field must be 28, the preamble bytes after itself: 8+4+4+4+8 = 28, and 8 + 28 = 36.
  if (!magic || le<std::uint32_t>(b, 4) != 28) {
    log.problem = "bad prefix";
    return log;
  }
  log.created_seconds = le<std::int64_t>(b, 8);
  log.created_nanoseconds = le<std::int32_t>(b, 16);
  log.api_version = le<std::uint32_t>(b, 20);
  log.frame_header_size = le<std::uint32_t>(b, 24);
  log.total_frames = le<std::uint64_t>(b, 28);
  // Each pass consumes a 26-byte header and its body. A file with no frames after the preamble is
  // valid, and frame_header_size and total_frames are not checked against the frames found.
  std::size_t at = 36;
  while (at < b.size()) {
    if (b.size() - at < 26) {
      log.problem = "torn frame header";
      return log;
    }
    ParsedFrame f;
    f.timestamp_seconds = le<std::int64_t>(b, at);
    f.timestamp_nanoseconds = le<std::int32_t>(b, at + 8);
    f.message_version = le<std::uint32_t>(b, at + 12);
    f.frame_index_log = le<std::uint32_t>(b, at + 16);
    f.data_size = le<std::uint32_t>(b, at + 20);
    f.message_type = le<std::uint16_t>(b, at + 24);
    at += 26;
    // The lengths are compared as remaining bytes rather than at + data_size, which keeps a huge
    // data_size from wrapping the sum.
    if (b.size() - at < f.data_size) {
      log.problem = "torn frame body";
      return log;
    }
    f.body.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(at + f.data_size));
    at += f.data_size;
    log.frames.push_back(std::move(f));
  }
  log.valid = true;
  return log;
}

// The frames of `path` parse back (through the message layer) to these frames, with
// frame_index_log counted from `first_index`.
inline ::testing::AssertionResult holds_frames(const fs::path& path,
                                               const std::vector<OrluneFrameWrapper>& expected,
                                               std::uint32_t first_index) {
  // Only the point count is compared, not the points themselves. frame_index_log must count up
  // from first_index, so first_index 5 expects 5, 6, 7 for three frames.
  auto log = parse_log(path);
  if (!log.valid) return ::testing::AssertionFailure() << path << ": " << log.problem;
  if (log.frames.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << path << " holds " << log.frames.size() << " frames, expected " << expected.size();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& f = log.frames[i];
    const auto& e = expected[i];
    OrluneFrameWrapper back;
    if (!back.update_from_buffer(f.body).ok() || back.header != e.header ||
        back.points.size() != e.points.size() || back.config.full_config != e.config.full_config ||
        f.timestamp_seconds != e.header.timestamp_seconds ||
        f.timestamp_nanoseconds != e.header.timestamp_nanoseconds ||
        f.message_version != 0x00020251u || f.frame_index_log != first_index + i ||
        f.message_type != static_cast<std::uint16_t>(e.header.message_type)) {
      return ::testing::AssertionFailure() << path << ": frame " << i << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// exit_code stays -1 when a signal ended the child, and signal stays 0 when it exited normally.
struct ChildResult {
  int exit_code = -1;    // when it exited
  int signal = 0;        // when a signal ended it
  std::string out, err;  // standard output and error
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the recorder probe with ORLUNE_LOG set to `log_spec`.
inline ChildResult run_probe(const std::vector<std::string>& args, const std::string& log_spec,
                             const fs::path& scratch) {
  const char* bin = std::getenv("ORL_TEST_BINARY_DIR");
  const std::string exe =
      std::string(bin ? bin : ".") + "/crates/orlune_recorder/recorder_probe";
  const fs::path out_path = scratch / "probe.out", err_path = scratch / "probe.err";
  ChildResult result;
  // The child sends its standard output and error into files in scratch, truncated for each run.
  // If execv fails, it ends with status 127, which the parent sees as exit_code 127.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("ORLUNE_LOG", log_spec.c_str(), 1);
    ::setenv("ORLUNE_LOG_STYLE", "never", 1);
    // execv needs the program path first and a null pointer last. The strings outlive the exec, so
    // the pointers stay valid.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  // The output files are read only after the child has ended, so they are complete.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  return result;
}

// The log lines with their "[time LEVEL target] " part replaced by "LEVEL target: ", for
// comparison; continuation lines are kept as they are.
inline std::vector<std::string> log_lines(const std::string& err) {
  // A trailing newline adds no empty last line, because the loop stops once start reaches the end.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < err.size()) {
    auto nl = err.find('\n', start);
    if (nl == std::string::npos) nl = err.size();
    std::string line = err.substr(start, nl - start);
    start = nl + 1;
    // Traced on "[2026-01-01T00:00:00Z INFO  target] message": head is "INFO  target", level is
    // "INFO", and rfind skips the padding so target is "target". The line becomes "INFO target:
    // message".
    if (line.starts_with("[")) {
      // "[2026-01-01T00:00:00Z INFO  target] message"
      const auto space = line.find(' ');
      const auto close = line.find("] ");
      std::string head = line.substr(space + 1, close - space - 1);
      std::string level = head.substr(0, head.find(' '));
      std::string target = head.substr(head.rfind(' ') + 1);
      line = level + " " + target + ": " + line.substr(close + 2);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace orl::rec::testing
