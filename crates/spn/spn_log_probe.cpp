// Child process for the filter's log tests: installs the standard-error logger from the
// environment, then runs two point groups through the filter. Only point 0 of each block
// of the first group, point 7 of its blocks 3 and 2 and point 0 of block 0 of the second group
// are valid, so the comparisons that reach the distance step are known.
#include "crates/spn/spn.h"
#include "logging_utils/logger.h"

namespace {

void set_point(orl::PointGroupWrapper& g, std::size_t block, std::size_t index, float x, float y,
               float z, float velocity) {
  orl::PointDataWrapper& p = g.data_blocks[block].points[index];
  p.x = x;
  p.y = y;
  p.z = z;
  p.radial_vel = velocity;
  p.drop_reason = orl::kDropReasonValid;
}

}  // namespace

int main() {
  if (!orl::log::orlune_log_init().ok()) return 3;

  orl::PointGroupWrapper first;
  set_point(first, 3, 0, 3.0f, 0.0f, 0.0f, 0.0f);
  set_point(first, 3, 7, 1.0f, 2.0f, 2.0f, -1.0f);
  set_point(first, 2, 0, 2.2f, 0.0f, 0.0f, 0.3f);
  set_point(first, 2, 7, 0.0f, 0.0f, -2.5f, 1e-7f);
  set_point(first, 1, 0, 0.0f, 0.0f, 0.0f, -0.5f);
  set_point(first, 0, 0, 1e-7f, 0.0f, 0.0f, 1e20f);

  orl::PointGroupWrapper second;
  set_point(second, 0, 0, -3.0f, 0.0f, 0.0f, 0.0f);

  orl::spn::SinglePointNoiseFilter filter;
  if (filter.process(first).has_value()) return 4;
  if (!filter.process(second).has_value()) return 5;
  return 0;
}
