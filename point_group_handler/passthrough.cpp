/*
 * Returns every point group at once, as an unchanged copy.
 */
#include "point_group_handler/passthrough.h"

namespace orl::pgh {

std::optional<PointGroupWrapper> PassThroughProcessor::process(const PointGroupWrapper& group) {
  return group;
}

}  // namespace orl::pgh
