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

void SinglePointNoiseFilter::trace_pairs(const BlockTerms& a, const BlockTerms& b,
                                         const std::array<float, 8>& distance) {
  for (std::size_t j = 0; j < 8; ++j) {
    if ((a.valid[j] & b.valid[j]) == 0) continue;
    ORL_TRACE(kLogTarget, "SPN: r({},{}) , d({},{}) -> {}", PlainFloat{a.range[j]},
              PlainFloat{b.range[j]}, PlainFloat{a.velocity[j]}, PlainFloat{b.velocity[j]},
              PlainFloat{distance[j]});
  }
}

inline void SinglePointNoiseFilter::compare_data_blocks(std::uint32_t first, std::uint32_t second,
                                                        bool trace) {
  if (first > 7 || second > 7) return;
  // Before the first group is held there is nothing at the virtual indices 4..7.
  if (first_call_ && (first >= 4 || second >= 4)) return;

  const BlockTerms& a = block_terms_[slot_of(first)][block_of(first)];
  const BlockTerms& b = block_terms_[slot_of(second)][block_of(second)];
  // The distance is computed for all eight point pairs without branches (so the loop
  // vectorizes) and counts only where both points are valid; the values computed for other
  // pairs are never used or shown. Division, not multiplication by the reciprocal: the result
  // must be the correctly rounded quotient.
  std::array<float, 8> distance;
  std::array<std::uint32_t, 8> matched;
  for (std::size_t j = 0; j < 8; ++j) {
    const float dr = (a.range[j] - b.range[j]) / config_.range_scale;
    const float dv = (a.velocity[j] - b.velocity[j]) / config_.velocity_scale;
    distance[j] = std::sqrt(dr * dr + dv * dv);
    matched[j] = a.valid[j] & b.valid[j] & static_cast<std::uint32_t>(distance[j] <= 1.0f);
  }
  if (trace) trace_pairs(a, b, distance);

  for (std::uint32_t index : {first, second}) {
    BlockNeighborStats& stats = block_stats_[slot_of(index)][block_of(index)];
    for (std::size_t j = 0; j < 8; ++j) stats.match_count[j] += matched[j];
    stats.compares += 1;
    if (stats.compares > kFullCompares) {
      ORL_DEBUG(kLogTarget, "Too many compares idx {}, {}", first, stats.compares);
    }
  }
}

std::optional<PointGroupWrapper> SinglePointNoiseFilter::process(const PointGroupWrapper& group) {
  const std::size_t new_slot = 1u - current_slot_;
  slots_[new_slot] = group;
  for (std::size_t block = 0; block < 4; ++block) {
    const auto& points = group.data_blocks[block].points;
    BlockTerms& terms = block_terms_[new_slot][block];
    for (std::size_t j = 0; j < 8; ++j) {
      terms.range[j] = range_of(points[j]);
      terms.velocity[j] = points[j].radial_vel;
      terms.valid[j] = points[j].is_valid() ? 1 : 0;
    }
  }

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
