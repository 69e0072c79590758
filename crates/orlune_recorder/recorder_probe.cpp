// Child process for the recorder tests. Installs the standard-error logger, then runs one
// scenario and reports results on standard output, one per line.
//
//   recorder_probe validate <output_path> <buffer_mb> <frames_per_file> <max_total_frames>
//   recorder_probe record <output_path> <frames_per_file> <frames>
//   recorder_probe create_c <output_path> <buffer_mb>
//   recorder_probe fsize <output_path> <points> <limit_bytes>
//   recorder_probe killed <output_path> <frames_per_file> <frames>
//   recorder_probe fsize_create <output_path> <limit_bytes>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crates/orlune_recorder/orlune_recorder.h"
#include "crates/orlune_recorder/recorder_test_frames.h"
#include "include/orlune_api.h"
#include "logging_utils/logger.h"

namespace {

using orl::rec::OrluneRecorder;
using orl::rec::RecorderConfig;

using orl::rec::testing::make_frame;

std::uint32_t arg_u32(char** argv, int i) {
  return static_cast<std::uint32_t>(std::stoul(argv[i]));
}

int record(const RecorderConfig& config, std::uint32_t frames, bool die) {
  auto recorder = OrluneRecorder::create(config);
  if (!recorder.ok()) {
    std::printf("create: %s\n", recorder.error().text().c_str());
    return 1;
  }
  for (std::uint32_t i = 0; i < frames; ++i) {
    auto outcome = recorder->record_frame(make_frame(i, 16));
    std::printf("frame %u: %d\n", i, outcome.ok() ? outcome->code() : -1);
  }
  std::fflush(stdout);
  if (die) std::raise(SIGKILL);
  return std::move(*recorder).finalize().ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (!orl::log::orlune_log_init().ok()) return 3;
  const std::string scenario = argv[1];
  RecorderConfig config;
  config.output_path = argv[2];
  config.timestamp_filename = false;

  if (scenario == "validate" && argc == 6) {
    config.timestamp_filename = true;
    config.buffer_size = orl::rec::mb_to_buffer_bytes(std::stoul(argv[3]));
    if (arg_u32(argv, 4) != 0) config.frames_per_file = arg_u32(argv, 4);
    if (arg_u32(argv, 5) != 0) config.max_total_frames = arg_u32(argv, 5);
    auto status = config.validate();
    std::printf("%s\n", status.ok() ? "ok" : status.error().text().c_str());
    return 0;
  }
  if ((scenario == "record" || scenario == "killed") && argc == 5) {
    if (arg_u32(argv, 3) != 0) config.frames_per_file = arg_u32(argv, 3);
    return record(config, arg_u32(argv, 4), scenario == "killed");
  }
  if (scenario == "create_c" && argc == 4) {
    auto* handle = orlune_recorder_create(argv[2], false, 0, 0, 0, 0, 0, 0, std::stoul(argv[3]));
    std::printf("%s\n", handle == nullptr ? "null" : "handle");
    if (handle != nullptr) orlune_recorder_finalize(handle);
    return 0;
  }
  if (scenario == "fsize" && argc == 5) {
    // Writes stop at the file-size limit: the write that crosses it is cut short and the next
    // one fails with EFBIG (SIGXFSZ ignored, so the process survives).
    std::signal(SIGXFSZ, SIG_IGN);
    const auto points = static_cast<std::size_t>(std::stoul(argv[3]));
    auto recorder = OrluneRecorder::create(config);
    if (!recorder.ok()) return 1;
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(std::stoull(argv[4]));
    if (::setrlimit(RLIMIT_FSIZE, &low) != 0) return 4;
    std::uint32_t index = 0;
    for (int i = 0; i < 8; ++i) {
      auto outcome = recorder->record_frame(make_frame(index++, points));
      if (!outcome.ok()) {
        std::printf("error: %s\n", outcome.error().text().c_str());
        break;
      }
      std::printf("frame: %d\n", outcome->code());
    }
    std::printf("frames_recorded: %u\n", recorder->frames_recorded());
    // With the limit lifted again, recording goes on in the same file.
    if (::setrlimit(RLIMIT_FSIZE, &old) != 0) return 5;
    auto after = recorder->record_frame(make_frame(index++, points));
    std::printf("after: %s\n", after.ok() ? "ok" : after.error().text().c_str());
    std::printf("frames_recorded: %u\n", recorder->frames_recorded());
    return std::move(*recorder).finalize().ok() ? 0 : 1;
  }
  if (scenario == "fsize_create" && argc == 4) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit low{};
    ::getrlimit(RLIMIT_FSIZE, &low);
    low.rlim_cur = static_cast<rlim_t>(std::stoull(argv[3]));
    if (::setrlimit(RLIMIT_FSIZE, &low) != 0) return 4;
    auto recorder = OrluneRecorder::create(config);
    std::printf("%s\n", recorder.ok() ? "created" : recorder.error().text().c_str());
    return 0;
  }
  return 2;
}
