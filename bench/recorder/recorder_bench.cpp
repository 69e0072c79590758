// Recording throughput in bytes of file written per second, next to plain write() calls of
// the same bytes in the same run. Frames of 23,040 points (about 1.1 MB serialized) go into a
// temporary directory, so the figures measure writing into the page cache. Every run keeps at
// most one 64 MiB file: a full file is deleted, outside the timed part, when the next begins.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/testing/temp_dir.h"
#include "crates/orlune_recorder/orlune_recorder.h"
#include "include/orlune_api.h"
#include "recording_utils/data_log.h"

namespace {
namespace fs = std::filesystem;
using orl::rec::kBytesPerMb;

constexpr std::size_t kPoints = 23040;
constexpr std::uint64_t kFileBytes = 64 * kBytesPerMb;

orl::OrluneFrameWrapper make_frame() {
  orl::OrluneFrameWrapper frame;
  frame.header.message_type = orl::MessageType::OrluneFrame;
  frame.header.proto_version = orl::kProtoVersion;
  frame.header.api_version = orl::kApiVersion;
  frame.points.resize(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    auto& p = frame.points[i];
    p.point_index = static_cast<std::uint32_t>(i);
    p.x = static_cast<float>(i) * 0.01f;
    p.y = static_cast<float>(i % 128) * 0.5f;
    p.z = 1.5f;
    p.snr_linear = 12.0f;
    p.drop_reason = 1;
  }
  return frame;
}

std::vector<std::uint8_t> serialized(const orl::OrluneFrameWrapper& frame) {
  std::vector<std::uint8_t> bytes(frame.serialized_size());
  (void)frame.serialize_to_buffer(bytes);
  return bytes;
}

// Deletes every file in the directory except `keep`.
void remove_others(const fs::path& dir, const fs::path& keep) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path() != keep) fs::remove(e.path());
  }
}

orl::rec::RecorderConfig bench_config(const fs::path& dir) {
  orl::rec::RecorderConfig config;
  config.output_path = dir / "bench.orln";
  config.timestamp_filename = false;
  config.size_per_file = kFileBytes;
  return config;
}

// The same bytes the recorder writes per frame (its 26-byte header and the body), written
// with one write() each, into 64 MiB files.
void BM_PlainWrite(benchmark::State& state) {
  orl::testing::TempDir dir("orl_bench_");
  const auto frame = make_frame();
  const auto body = serialized(frame);
  std::vector<std::uint8_t> record(orl::rec::kFrameLogHeaderSize + body.size());
  std::copy(body.begin(), body.end(), record.begin() + orl::rec::kFrameLogHeaderSize);
  int file_number = 0;
  auto open_next = [&] {
    const auto path = dir.path() / fmt::format("plain.{:03}", file_number++);
    remove_others(dir.path(), path);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  };
  int fd = open_next();
  std::uint64_t in_file = 0, total = 0;
  for (auto _ : state) {
    if (in_file >= kFileBytes) {
      state.PauseTiming();
      ::close(fd);
      fd = open_next();
      in_file = 0;
      state.ResumeTiming();
    }
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      state.SkipWithError("write failed");
      break;
    }
    in_file += record.size();
    total += record.size();
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The recorder on an in-memory frame: serialization, frame header and the write.
void BM_RecordFrame(benchmark::State& state) {
  orl::testing::TempDir dir("orl_bench_");
  const auto frame = make_frame();
  auto recorder = orl::rec::OrluneRecorder::create(bench_config(dir.path()));
  if (!recorder.ok()) {
    state.SkipWithError(recorder.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    const std::uint64_t before = recorder->total_bytes();
    auto outcome = recorder->record_frame(frame);
    if (!outcome.ok()) {
      state.SkipWithError(outcome.error().text().c_str());
      break;
    }
    if (outcome->kind == orl::rec::RecordOutcome::Kind::Split) {
      state.PauseTiming();
      remove_others(dir.path(), recorder->current_path());
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(recorder->total_bytes()));
  (void)std::move(*recorder).finalize();
}
BENCHMARK(BM_RecordFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The C interface on a serialized frame: parse, serialization, frame header and the write.
void BM_RecordFrameC(benchmark::State& state) {
  orl::testing::TempDir dir("orl_bench_");
  const auto bytes = serialized(make_frame());
  const auto base = (dir.path() / "bench.orln").string();
  OrluneRecorderHandle* handle =
      orlune_recorder_create(base.c_str(), false, 0, 0, kFileBytes / kBytesPerMb, 0, 0, 0, 4);
  if (handle == nullptr) {
    state.SkipWithError("orlune_recorder_create failed");
    return;
  }
  const std::uint64_t per_frame = orl::rec::kFrameLogHeaderSize + bytes.size();
  std::uint64_t total = 0;
  for (auto _ : state) {
    const int code = orlune_recorder_record_frame(&handle, bytes.data(), bytes.size());
    if (code < 0) {
      state.SkipWithError("orlune_recorder_record_frame failed");
      break;
    }
    total += per_frame;
    if (code == ORLUNE_RECORD_SPLIT) {
      state.PauseTiming();
      const auto current = dir.path() / fmt::format("bench.{:03}.orln",
                                                    orlune_recorder_split_count(&handle) - 1);
      remove_others(dir.path(), current);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  (void)orlune_recorder_finalize(handle);
}
BENCHMARK(BM_RecordFrameC)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The parts of the cost, for reading the figures above.
void BM_SerializeOnly(benchmark::State& state) {
  const auto frame = make_frame();
  std::vector<std::uint8_t> buffer(4 * kBytesPerMb);
  std::uint64_t total = 0;
  for (auto _ : state) {
    auto n = frame.serialize_to_buffer(buffer);
    total += n.ok() ? *n : 0;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_SerializeOnly)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) {
  const auto bytes = serialized(make_frame());
  for (auto _ : state) {
    orl::OrluneFrameWrapper frame;
    auto status = frame.update_from_buffer(bytes);
    benchmark::DoNotOptimize(status.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

// Parsing into one frame kept across calls: how much of the parse is the new frame's memory.
void BM_ParseReused(benchmark::State& state) {
  const auto bytes = serialized(make_frame());
  orl::OrluneFrameWrapper frame;
  for (auto _ : state) {
    auto status = frame.update_from_buffer(bytes);
    benchmark::DoNotOptimize(status.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseReused)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
