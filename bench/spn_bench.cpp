// Cost per point group of the processors a points client runs on every datagram, and of
// recording its arrival.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORL_BUILD_BENCH=ON
//   cmake --build build-bench --target spn_bench && build-bench/bench/spn/spn_bench
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "crates/spn/spn.h"
#include "crates/timing_tracker/timing_tracker.h"
#include "point_group_handler/passthrough.h"

namespace {

// A stream of groups shaped like a scan: points on a slowly turning wall with a little
// velocity, every `invalid_every`-th point invalid (0 for none), an outlier now and then.
std::vector<orl::PointGroupWrapper> make_stream(std::size_t groups, std::size_t invalid_every) {
  std::vector<orl::PointGroupWrapper> stream(groups);
  std::size_t n = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    stream[g].sequence_number = static_cast<std::uint32_t>(g);
    for (std::size_t i = 0; i < orl::PointGroupWrapper::kPointCount; ++i, ++n) {
      orl::PointDataWrapper& p = stream[g].point(i);
      const float angle = static_cast<float>(n) * 1e-4f;
      const float range = 20.0f + static_cast<float>(i % 8) + (n % 97 == 0 ? 15.0f : 0.0f);
      p.x = range * std::cos(angle);
      p.y = range * std::sin(angle);
      p.z = static_cast<float>(i % 8) * 0.5f;
      p.radial_vel = 0.05f * static_cast<float>(i % 3);
      p.drop_reason = invalid_every != 0 && n % invalid_every == 0 ? 3 : orl::kDropReasonValid;
    }
  }
  return stream;
}

template <typename Processor>
void run_processor(benchmark::State& state, Processor& processor, std::size_t invalid_every) {
  const auto stream = make_stream(64, invalid_every);
  std::size_t k = 0;
  for (auto _ : state) {
    auto out = processor.process(stream[k]);
    benchmark::DoNotOptimize(out);
    k = (k + 1) % stream.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SpnProcess_AllValid(benchmark::State& state) {
  orl::spn::SinglePointNoiseFilter filter;
  run_processor(state, filter, 0);
}
BENCHMARK(BM_SpnProcess_AllValid);

void BM_SpnProcess_QuarterInvalid(benchmark::State& state) {
  orl::spn::SinglePointNoiseFilter filter;
  run_processor(state, filter, 4);
}
BENCHMARK(BM_SpnProcess_QuarterInvalid);

// Through the interface, as a client holding its processor by base reference calls it.
void BM_SpnProcess_Virtual(benchmark::State& state) {
  orl::spn::SinglePointNoiseFilter filter;
  orl::pgh::PointGroupHandler& handler = filter;
  run_processor(state, handler, 0);
}
BENCHMARK(BM_SpnProcess_Virtual);

void BM_PassThroughProcess(benchmark::State& state) {
  orl::pgh::PassThroughProcessor processor;
  run_processor(state, processor, 0);
}
BENCHMARK(BM_PassThroughProcess);

void BM_TimingTrackerRecordArrival(benchmark::State& state) {
  auto tracker = orl::timing::TimingTracker::create(orl::timing::point_group_stream_config(true));
  if (!tracker.ok()) {
    state.SkipWithError("tracker");
    return;
  }
  auto wall = std::chrono::system_clock::now();
  auto instant = tracker->start();
  for (auto _ : state) {
    wall += std::chrono::microseconds(40);
    instant += std::chrono::microseconds(40);
    tracker->record_arrival(wall, instant, wall - std::chrono::microseconds(900));
  }
  benchmark::DoNotOptimize(tracker->latency().count());
}
BENCHMARK(BM_TimingTrackerRecordArrival);

}  // namespace

BENCHMARK_MAIN();
