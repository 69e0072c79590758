// The single-point noise filter: marks isolated points of the point stream as noise.
//
// Each point is judged against the point of the same index in the four neighbouring data
// blocks of the block sequence (groups in the order given, blocks 0..3 within a group): the two
// blocks before it and the two after it. A valid point (drop reason 1) that matches fewer than
// `min_neighbors` of them gets drop reason 16. Because the two blocks after a group's last
// blocks belong to the next group, the filter holds every group back by exactly one call.
//
// During one call the eight blocks held are numbered by a virtual index, newest first:
//
//   virtual index   0  1  2  3 | 4  5  6  7
//   block           3  2  1  0 | 3  2  1  0
//   group           new        | held (received on the previous call)
//
// so indices that differ by 1 or 2 are one or two places apart in the block sequence, also
// across the group boundary. Each call compares every block of the new group with the one and
// the two blocks before it; every block thus collects its four comparisons over the call that
// brings it and the next, and is judged on that next call.
//
// The state is fixed in size: `process` allocates nothing. Owned by one receiver task and
// called only from it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "orlune-proto/capnp_wrappers/message_types.h"
#include "point_group_handler/pg_handler.h"

namespace orl::spn {

// Log target of the filter's trace and debug lines.
inline constexpr const char* kLogTarget = "spn::spn";

struct SpnConfig {
  // The range difference that counts as one unit of distance.
  float range_scale = 2.2f;
  // The radial-velocity difference that counts as one unit of distance.
  float velocity_scale = 0.3f;
  // A valid point with fewer matches than this is noise.
  std::uint32_t min_neighbors = 1;
};

// The settings every points client uses.
inline constexpr SpnConfig kDefaultSpnConfig{2.2f, 0.3f, 1};

// Comparison results of one held data block since its counters were last cleared.
struct BlockNeighborStats {
  // Per point index 0..7: how many comparisons found a matching point.
  std::array<std::uint32_t, 8> match_count{};
  // How many block comparisons this block has taken part in.
  std::uint32_t compares = 0;
};

class SinglePointNoiseFilter final : public pgh::PointGroupHandler {
 public:
  explicit SinglePointNoiseFilter(SpnConfig config = kDefaultSpnConfig) : config_(config) {}

  // Holds `group` and returns the group of the previous call with its noise points marked;
  // none on the first call. The returned group differs from the one given only in drop
  // reasons.
  std::optional<PointGroupWrapper> process(const PointGroupWrapper& group) override;

  const SpnConfig& config() const { return config_; }

 private:
  // Compares the blocks at two virtual indices point by point (same point index only) and
  // counts the comparison and its matches on both blocks.
  void compare_data_blocks(std::uint32_t first, std::uint32_t second, bool trace);

  // What the comparisons read of one data block, laid out per field so that the eight
  // same-index comparisons of a block pair run as a few vector operations. Filled when the
  // group arrives; the values are exactly those the distance step computes from the points.
  struct BlockTerms {
    std::array<float, 8> range{};     // sqrt((x*x + y*y) + z*z)
    std::array<float, 8> velocity{};  // radial_vel
    std::array<std::uint32_t, 8> valid{};  // 1 when drop_reason is 1, else 0
  };

  // Writes the trace line of every pair of valid points just compared, in point order. Kept
  // out of line: it runs only with trace records enabled.
  static void trace_pairs(const BlockTerms& a, const BlockTerms& b,
                          const std::array<float, 8>& distance);

  std::size_t slot_of(std::uint32_t virtual_index) const {
    return virtual_index < 4 ? 1u - current_slot_ : current_slot_;
  }
  static std::size_t block_of(std::uint32_t virtual_index) { return 3 - virtual_index % 4; }

  // Slot 1 - current_slot_ receives the new group; slot current_slot_ holds the previous one.
  std::array<PointGroupWrapper, 2> slots_{};
  std::array<std::array<BlockNeighborStats, 4>, 2> block_stats_{};
  std::array<std::array<BlockTerms, 4>, 2> block_terms_{};
  SpnConfig config_;
  std::uint8_t current_slot_ = 1;
  bool first_call_ = true;
};

}  // namespace orl::spn
