// Speed of the wire conversions: one 32-point point group (one datagram) and a full frame of
// 23,040 points, both ways. Run a Release build by hand:
//   build-bench/bench/proto/proto_bench
//
// The counters show heap traffic per call ("allocs/call") and how many heap blocks were still
// live after the timed loop that were not before it ("live_growth"); steady state means 0.
// malloc and friends are wrapped for the counting (glibc only).
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <capnp/message.h>
#include <capnp/serialize.h>

#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"

// ---- heap counting ---------------------------------------------------------------------------

extern "C" {
// The wrappers below call glibc's own allocator entry points directly, so that counting a call
// never re-enters the wrapped malloc.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
// g_allocs counts every successful allocating call, realloc included; g_live is the net number of
// blocks handed out and not yet freed.
std::atomic<std::uint64_t> g_allocs{0};
std::atomic<std::int64_t> g_live{0};
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  void* p = __libc_malloc(size);
  if (p != nullptr) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}
void* calloc(std::size_t n, std::size_t size) {
  void* p = __libc_calloc(n, size);
  if (p != nullptr) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}
// A resizing realloc counts as one allocation but leaves g_live alone because the block count is
// unchanged; only realloc(nullptr, n) adds a block, and realloc(p, 0) removes one.
void* realloc(void* old, std::size_t size) {
  void* p = __libc_realloc(old, size);
  if (old == nullptr && p != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
  if (old != nullptr && size == 0) g_live.fetch_sub(1, std::memory_order_relaxed);
  if (p != nullptr) g_allocs.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void* memalign(std::size_t alignment, std::size_t size) {
  void* p = __libc_memalign(alignment, size);
  if (p != nullptr) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}
// Both aligned entry points go through the memalign wrapper, so each successful call is counted
// exactly once.
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* p = memalign(alignment, size);
  // posix_memalign reports failure through its return value and leaves *out untouched.
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  // free(nullptr) is a no-op and must not lower g_live.
  if (p != nullptr) g_live.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(p);
}
}

namespace {

using orl::OrluneFrameWrapper;
using orl::PointGroupWrapper;

// Counts heap calls over the timed loop of one benchmark.
class HeapCounter {
 public:
  // Snapshots both counters, so construct it after the warm-up call; allocations that call makes
  // for buffers later reused are then excluded.
  HeapCounter() : allocs_(g_allocs.load()), live_(g_live.load()) {}
  void report(benchmark::State& state) const {
    // Both read before the counters map allocates its entries.
    const std::uint64_t allocs = g_allocs.load() - allocs_;
    const std::int64_t live = g_live.load() - live_;
    // allocs/call is the average over all timed iterations, while live_growth below is the raw
    // difference for the whole loop.
    const double calls = static_cast<double>(state.iterations());
    state.counters["allocs/call"] = static_cast<double>(allocs) / calls;
    state.counters["live_growth"] = static_cast<double>(live);
  }

 private:
  std::uint64_t allocs_;
  std::int64_t live_;
};

// Each field is derived from i; for i = 5 this gives nanosecs 15000, pointIndex 5*4096 + 5 =
// 20485, x 6, y -3, z 2.5 and NOISE, because 5 % 5 == 0.
void fill_point(orl::wire::PointData::Builder p, std::uint32_t i) {
  p.setNanosecsSinceFrame(static_cast<std::int32_t>(i * 3000));
  p.setPointIndex(i * 4096 + i % 4096);
  p.setX(1.0f + i);
  p.setY(2.0f - i);
  p.setZ(0.5f * i);
  p.setRadialVel(-1.25f);
  p.setSnrLinear(12.5f);
  p.setCalibratedReflectance(0.75f);
  p.setNoiseMeanEstimate(0.125f);
  p.setMinRampSnr(3.0f);
  p.setDropReason(i % 5 == 0 ? orl::wire::DropReason::NOISE : orl::wire::DropReason::VALID);
}

// A full datagram as the sensor sends it.
std::vector<std::uint8_t> point_group_datagram() {
  capnp::MallocMessageBuilder m;
  auto g = m.initRoot<orl::wire::PointGroup>();
  auto h = g.initHeader();
  h.setMessageType(orl::wire::MessageType::POINT_GROUP);
  h.setFrameIndex(12);
  h.initTimestamp().setSeconds(1700000000);
  // The same minor number 2 is set on all four version fields of the header.
  for (auto v :
       {h.initProtoVersion(), h.initApiVersion(), h.initFirmwareVersion(), h.initHdlVersion()}) {
    v.setMinor(2);
  }
  g.initGroupHeader().setSequenceNumber(1234);
  // Four blocks of eight points each give the 32 points of a group, and i runs from 0 to 31 across
  // them.
  const orl::wire::DataBlock::Builder blocks[4] = {g.initBlock0(), g.initBlock1(), g.initBlock2(),
                                                   g.initBlock3()};
  std::uint32_t i = 0;
  for (auto b : blocks) {
    fill_point(b.initPoint0(), i++);
    fill_point(b.initPoint1(), i++);
    fill_point(b.initPoint2(), i++);
    fill_point(b.initPoint3(), i++);
    fill_point(b.initPoint4(), i++);
    fill_point(b.initPoint5(), i++);
    fill_point(b.initPoint6(), i++);
    fill_point(b.initPoint7(), i++);
  }
  // messageToFlatArray writes the segment table followed by the segments, which is the
  // single-buffer framing that update_from_buffer is handed below.
  auto words = capnp::messageToFlatArray(m);
  auto bytes = words.asBytes();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A full frame: 720 point groups of 32.
OrluneFrameWrapper big_frame() {
  // 720 groups times 32 points gives 23,040.
  constexpr std::size_t kPoints = 23040;
  OrluneFrameWrapper frame;
  frame.header.message_type = orl::MessageType::OrluneFrame;
  frame.header.api_version = orl::kApiVersion;
  frame.config.set_full_config("mode=scan rate=10");
  frame.points.resize(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    auto& p = frame.points[i];
    p.nanosecs_since_frame = static_cast<std::int32_t>(i * 3000);
    p.point_index = static_cast<std::uint32_t>(i);
    p.x = 1.0f + i;
    p.y = 2.0f - i;
    p.z = 0.5f * i;
    p.snr_linear = 12.5f;
    p.drop_reason = orl::kDropReasonValid;
  }
  return frame;
}

void BM_DecodePointGroup(benchmark::State& state) {
  const auto datagram = point_group_datagram();
  PointGroupWrapper group;
  // Decoding once before the counter is created lets the timed loop measure only repeat decodes
  // into the same wrapper; on failure the run is marked as skipped.
  if (!group.update_from_buffer(datagram).ok()) state.SkipWithError("decode failed");
  HeapCounter heap;
  for (auto _ : state) {
    auto status = group.update_from_buffer(datagram);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(group);
  }
  heap.report(state);
  // Throughput is counted as the datagram bytes decoded per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * datagram.size()));
}
BENCHMARK(BM_DecodePointGroup);

void BM_SerializeFrame(benchmark::State& state) {
  const OrluneFrameWrapper frame = big_frame();
  // The buffer is sized once from serialized_size, so the loop serializes into storage that
  // already exists.
  std::vector<std::uint8_t> buffer(frame.serialized_size());
  std::size_t written = 0;
  if (!frame.serialize_to_buffer(buffer).ok()) state.SkipWithError("serialize failed");
  HeapCounter heap;
  for (auto _ : state) {
    auto n = frame.serialize_to_buffer(buffer);
    // written keeps the byte count of the last call; every call writes the same frame, so it is
    // the same each time.
    written = *n;
    benchmark::DoNotOptimize(buffer.data());
    // ClobberMemory makes the stores into the buffer observable, so the serialization cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  heap.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}
BENCHMARK(BM_SerializeFrame)->Unit(benchmark::kMicrosecond);

void BM_DecodeFrame(benchmark::State& state) {
  const OrluneFrameWrapper source = big_frame();
  std::vector<std::uint8_t> buffer(source.serialized_size());
  if (!source.serialize_to_buffer(buffer).ok()) state.SkipWithError("serialize failed");
  const std::size_t offset = static_cast<std::size_t>(state.range(0));
  // The serialized bytes are placed after offset zero bytes; with offset 1 the decoded data starts
  // one byte past the vector's start, off word alignment.
  std::vector<std::uint8_t> input(offset, 0);
  input.insert(input.end(), buffer.begin(), buffer.end());
  // The span covers only the serialized frame and leaves out the leading padding.
  const std::span<const std::uint8_t> bytes(input.data() + offset, buffer.size());
  OrluneFrameWrapper frame;
  if (!frame.update_from_buffer(bytes).ok()) state.SkipWithError("decode failed");
  HeapCounter heap;
  for (auto _ : state) {
    auto status = frame.update_from_buffer(bytes);
    benchmark::DoNotOptimize(status);
    // Passing the points pointer keeps the decoded point storage live, so the decode cannot be
    // optimized away.
    benchmark::DoNotOptimize(frame.points.data());
    benchmark::ClobberMemory();
  }
  heap.report(state);
  // Bytes processed count only the frame itself, never the padding byte.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
// Argument: byte offset of the input (0 aligned, 1 unaligned, which copies it first).
BENCHMARK(BM_DecodeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
