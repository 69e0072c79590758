// Creating a points client with its runtime: the steps the C exports and the Python class share.
//
//   auto runtime = RuntimeWrapper::create();            // "Failed to create runtime: ..."
//   auto client = create_client(**runtime, config, options);  // "Failed to create client: ..."
//   ...
//   client.reset();    // first the client (logs its summary, aborts its task)
//   runtime.reset();   // then its runtime (joins the workers)
//
// The callers keep the two results apart because they report the two failures differently.
#pragma once

#include <memory>

#include "base/result.h"
#include "crates/points_client/points_client.h"
#include "crates/points_client/runtime.h"
#include "crates/udp_base/config.h"
#include "point_group_handler/pg_handler.h"

namespace orl::points {

struct ClientOptions {
  bool filter_points = true;    // keep only valid points
  bool use_msg_stamps = false;  // frame timestamps from the point groups
  bool track_timing = false;    // arrival statistics with the narrow histogram ranges
  bool disable_spn = false;     // pass-through processor instead of the noise filter
};

// The single-point noise filter with the settings every client uses, or the pass-through
// processor when `disable_spn`.
std::unique_ptr<pgh::PointGroupHandler> make_processor(bool disable_spn);

// Constructs the client on `runtime` as a one-shot operation and blocks until it is done (it
// never waits on anything). The error is the one of PointsClient::create. Must not be called
// from one of the runtime's workers.
Result<std::unique_ptr<PointsClient>> create_client(RuntimeWrapper& runtime,
                                                    const udp::UdpReceiverConfig& config,
                                                    const ClientOptions& options);

}  // namespace orl::points
