// Reading a recording of 23,040-point frames: through the C interface (next frame, then the
// current frame serialized into the caller's buffer), and, for comparison in the same run, the
// same file read with plain read() calls (frame header, then body) and nothing else.
//
//   playback_bench [--benchmark_filter=...]
//
// Reported: frames/s and bytes/s of file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "include/orlune_api.h"
#include "orlune-proto/capnp_wrappers/message_types.h"
#include "recording_utils/data_log.h"

namespace {

constexpr std::size_t kPointsPerFrame = 23'040;
// 128 frames of 23,040 points; both benchmarks abort unless one pass yields exactly kFrames
// frames.
constexpr std::size_t kFrames = 128;

// What the benchmarks need from the written file: its path, its total size for bytes/s, and its
// largest frame body for sizing buffers.
struct Recording {
  std::string path;
  std::uint64_t bytes = 0;
  std::size_t largest_frame = 0;
};

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  // Loops because write may accept only part of the buffer; an error or a zero-byte write aborts
  // rather than leave a short recording.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A recording written once per process into the temporary directory, as the recorder lays it
// out: prefix, header, then frame header and body per frame. One point in ten is invalid.
const Recording& recording() {
  // A function-local static, so the file is written once on first use and every benchmark in the
  // process reads the same bytes.
  static const Recording rec = [] {
    Recording r;
    char name[] = "/tmp/orl_playback_bench_XXXXXX";
    // mkstemp replaces the X's in name in place, so name holds the real path afterwards.
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    r.path = name;
    orl::rec::DataLogPrefix prefix;
    auto header = orl::rec::DataLogHeader::create();
    if (!header.ok()) std::abort();
    const auto p = prefix.encode();
    const auto h = header->encode();
    write_all(fd, p.data(), p.size());
    write_all(fd, h.data(), h.size());

    orl::OrluneFrameWrapper frame;
    frame.header.message_type = orl::MessageType::OrluneFrame;
    frame.config.full_config = "bench";
    frame.points.resize(kPointsPerFrame);
    for (std::size_t i = 0; i < kPointsPerFrame; ++i) {
      auto& pt = frame.points[i];
      pt.x = static_cast<float>(i) * 0.01f;
      pt.y = static_cast<float>(i % 128);
      pt.z = 1.5f;
      pt.point_index = static_cast<std::uint32_t>(i);
      // i % 10 == 0 picks one point in ten for a different drop reason, so the filtering run has
      // points to remove.
      pt.drop_reason = i % 10 == 0 ? 3 : 1;
    }
    std::vector<std::uint8_t> body(frame.serialized_size());
    for (std::size_t f = 0; f < kFrames; ++f) {
      frame.header.frame_index = static_cast<std::uint32_t>(f);
      frame.header.timestamp_seconds = 1'700'000'000 + static_cast<std::int64_t>(f / 10);
      // Ten frames per timestamp second: frame 23 gets base + 2 seconds and 300,000,000
      // nanoseconds.
      frame.header.timestamp_nanoseconds = static_cast<std::int32_t>((f % 10) * 100'000'000);
      auto n = frame.serialize_to_buffer(body);
      if (!n.ok()) std::abort();
      orl::rec::FrameLogHeader fh;
      fh.timestamp_seconds = frame.header.timestamp_seconds;
      fh.timestamp_nanoseconds = frame.header.timestamp_nanoseconds;
      fh.frame_index_log = static_cast<std::uint32_t>(f);
      // data_size is the length serialize_to_buffer returned, and only that many body bytes follow
      // the header.
      fh.data_size = static_cast<std::uint32_t>(*n);
      fh.message_type = 2;
      const auto e = fh.encode();
      write_all(fd, e.data(), e.size());
      write_all(fd, body.data(), *n);
      r.bytes += e.size() + *n;
      r.largest_frame = std::max(r.largest_frame, *n);
    }
    // Frame headers and bodies plus prefix and header make up the whole file, which report()
    // multiplies by iterations for bytes/s.
    r.bytes += p.size() + h.size();
    ::close(fd);
    // Registered inside the initializer, so the file is removed at normal exit, when recording()
    // returns the static already built.
    std::atexit([] { std::filesystem::remove(recording().path); });
    return r;
  }();
  return rec;
}

void report(benchmark::State& state, std::size_t frames) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording().bytes));
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * frames), benchmark::Counter::kIsRate);
}

void BM_CInterface(benchmark::State& state) {
  const Recording& rec = recording();
  // Argument 0 or 1 decides whether the playback object filters points, giving two separate runs.
  const bool filter = state.range(0) != 0;
  std::vector<std::uint8_t> out(rec.largest_frame + 4096);
  OrlunePlaybackBase* playback = orlune_playback_create(filter);
  // Created and opened once, outside the timed loop, so only reset and reading are measured.
  if (orlune_playback_open_file(&playback, rec.path.c_str()) != 1) std::abort();
  for (auto _ : state) {
    // Reset rewinds to the first frame, so each iteration reads all kFrames again.
    if (orlune_playback_reset(&playback) != 1) std::abort();
    std::size_t frames = 0;
    while (orlune_playback_next_frame(&playback) == 1) {
      const int32_t n = orlune_playback_current_frame(&playback, out.data(), out.size());
      if (n <= 0) std::abort();
      benchmark::DoNotOptimize(out.data());
      ++frames;
    }
    if (frames != kFrames) std::abort();
  }
  orlune_playback_free(playback);
  report(state, kFrames);
}
BENCHMARK(BM_CInterface)->ArgName("filter_points")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor: the same bytes through read() into one buffer, without decoding.
void BM_PlainRead(benchmark::State& state) {
  const Recording& rec = recording();
  // Only a frame body ever goes into this buffer, so the largest body is enough.
  std::vector<std::uint8_t> body(rec.largest_frame);
  for (auto _ : state) {
    const int fd = ::open(rec.path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    std::uint8_t preamble[orl::rec::kDataLogPreambleSize];
    const auto preamble_size = static_cast<ssize_t>(sizeof preamble);
    // Everything before the first frame header is read as one block of kDataLogPreambleSize bytes
    // and not decoded.
    if (::read(fd, preamble, sizeof preamble) != preamble_size) std::abort();
    std::size_t frames = 0;
    std::uint8_t header[orl::rec::kFrameLogHeaderSize];
    // The loop ends at end of file, when read returns fewer bytes than a frame header.
    while (::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header)) {
      auto fh = orl::rec::FrameLogHeader::decode(header);
      std::size_t got = 0;
      while (got < fh->data_size) {
        const ssize_t n = ::read(fd, body.data() + got, fh->data_size - got);
        if (n <= 0) std::abort();
        got += static_cast<std::size_t>(n);
      }
      benchmark::DoNotOptimize(body.data());
      ++frames;
    }
    ::close(fd);
    if (frames != kFrames) std::abort();
  }
  report(state, kFrames);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
