#include "crates/spn/spn.h"

#include <cmath>

#include "crates/spn/plain_float.h"
#include "logging_utils/log.h"

// The distance arithmetic is plain 32-bit float arithmetic, operation by operation: the build
// compiles this file with floating-point contraction off, so no fused multiply-add changes a
// result between platforms.

namespace orl::spn {

namespace {

// The comparison schedule of one call, as pairs of virtual indices: each block of the new
// group (0..3) against the one and the two blocks before it.
constexpr std::uint32_t kSchedule[8][2] = {{0, 1}, {0, 2}, {1, 2}, {1, 3},
                                           {2, 3}, {2, 4}, {3, 4}, {3, 5}};

// The data block order in which a held group is judged.
constexpr std::size_t kJudgeOrder[4] = {3, 2, 1, 0};

// Every block of the stream collects exactly this many comparisons before it is judged.
constexpr std::uint32_t kFullCompares = 4;

float range_of(const PointDataWrapper& p) { return std::sqrt((p.x * p.x + p.y * p.y) + p.z * p.z); }

}  // namespace

DataBlockWrapper& SinglePointNoiseFilter::block_at(std::uint32_t virtual_index) {
  const std::size_t slot = virtual_index < 4 ? 1u - current_slot_ : current_slot_;
  return slots_[slot].data_blocks[3 - virtual_index % 4];
}

BlockNeighborStats& SinglePointNoiseFilter::stats_at(std::uint32_t virtual_index) {
  const std::size_t slot = virtual_index < 4 ? 1u - current_slot_ : current_slot_;
  return block_stats_[slot][3 - virtual_index % 4];
}

void SinglePointNoiseFilter::compare_data_blocks(std::uint32_t first, std::uint32_t second,
                                                 bool trace) {
  if (first > 7 || second > 7) return;
  // Before the first group is held there is nothing at the virtual indices 4..7.
  if (first_call_ && (first >= 4 || second >= 4)) return;

  const DataBlockWrapper& a = block_at(first);
  const DataBlockWrapper& b = block_at(second);
  std::array<bool, 8> matched{};
  for (std::size_t j = 0; j < 8; ++j) {
    const PointDataWrapper& pa = a.points[j];
    const PointDataWrapper& pb = b.points[j];
    if (!pa.is_valid() || !pb.is_valid()) continue;
    const float ra = range_of(pa);
    const float rb = range_of(pb);
    const float va = pa.radial_vel;
    const float vb = pb.radial_vel;
    const float dr = (ra - rb) / config_.range_scale;
    const float dv = (va - vb) / config_.velocity_scale;
    const float d = std::sqrt(dr * dr + dv * dv);
    if (trace) {
      ORL_TRACE(kLogTarget, "SPN: r({},{}) , d({},{}) -> {}", PlainFloat{ra}, PlainFloat{rb},
                PlainFloat{va}, PlainFloat{vb}, PlainFloat{d});
    }
    matched[j] = d <= 1.0f;  // false for NaN
  }

  for (std::uint32_t index : {first, second}) {
    BlockNeighborStats& stats = stats_at(index);
    for (std::size_t j = 0; j < 8; ++j) stats.match_count[j] += matched[j] ? 1 : 0;
    stats.compares += 1;
    if (stats.compares > kFullCompares) {
      ORL_DEBUG(kLogTarget, "Too many compares idx {}, {}", first, stats.compares);
    }
  }
}

std::optional<PointGroupWrapper> SinglePointNoiseFilter::process(const PointGroupWrapper& group) {
  slots_[1 - current_slot_] = group;

  // Whether the trace line would be written is settled once per call: the check walks the
  // logger's directives, which is too slow for every point pair.
  const bool trace = log::max_level_allows(log::Level::Trace) &&
                     log::enabled(log::Level::Trace, kLogTarget);
  for (const auto& pair : kSchedule) compare_data_blocks(pair[0], pair[1], trace);

  if (first_call_) {
    first_call_ = false;
    current_slot_ ^= 1;
    return std::nullopt;
  }

  PointGroupWrapper& held = slots_[current_slot_];
  for (std::size_t block : kJudgeOrder) {
    BlockNeighborStats& stats = block_stats_[current_slot_][block];
    auto& points = held.data_blocks[block].points;
    if (stats.compares == kFullCompares) {
      for (std::size_t j = 0; j < 8; ++j) {
        if (stats.match_count[j] < config_.min_neighbors && points[j].is_valid()) {
          points[j].drop_reason = kDropReasonNoise;
        }
      }
    } else {
      // Only the first group's blocks 0 and 1 get here: without their two predecessors they
      // cannot be judged, so none of their points is trusted.
      for (auto& p : points) p.drop_reason = kDropReasonNoise;
    }
    stats = BlockNeighborStats{};
  }

  const std::uint8_t judged = current_slot_;
  current_slot_ ^= 1;
  return slots_[judged];
}

}  // namespace orl::spn
