// The point-group processor interface. Every point group a points client accepts passes
// through exactly one processor before its points join a frame; the processor may hold groups
// back, so for each group given it answers with the group that is ready now, if any.
//
// A processor belongs to one client's receiver task and is called only from it, one group at a
// time: implementations need no locking. `process` cannot fail and allocates nothing (a point
// group is a fixed-size value).
#pragma once

#include <optional>

#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::pgh {

class PointGroupHandler {
 public:
  virtual ~PointGroupHandler() = default;

  // Takes one point group (copying whatever it keeps) and returns a group whose points are
  // ready to join a frame, or none when there is nothing to hand on yet.
  virtual std::optional<PointGroupWrapper> process(const PointGroupWrapper& group) = 0;
};

}  // namespace orl::pgh
