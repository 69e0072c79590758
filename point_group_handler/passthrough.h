// The processor that changes nothing: every group comes back at once, unchanged.
#pragma once

#include <optional>

#include "orlune-proto/capnp_wrappers/message_types.h"
#include "point_group_handler/pg_handler.h"

namespace orl::pgh {

class PassThroughProcessor final : public PointGroupHandler {
 public:
  // A copy of `group`, every time; never none.
  std::optional<PointGroupWrapper> process(const PointGroupWrapper& group) override;
};

}  // namespace orl::pgh
