/*
 * Builds a points client on a runtime. It picks the point-group processor from the options, then
 * has the runtime run PointsClient::create once, handing over that processor. It returns the
 * result of that call unchanged.
 */
#include "crates/points_client/client_factory.h"

#include <utility>

#include "crates/spn/spn.h"
#include "point_group_handler/passthrough.h"

namespace orl::points {

std::unique_ptr<pgh::PointGroupHandler> make_processor(bool disable_spn) {
  if (disable_spn) return std::make_unique<pgh::PassThroughProcessor>();
  return std::make_unique<spn::SinglePointNoiseFilter>(spn::kDefaultSpnConfig);
}

Result<std::unique_ptr<PointsClient>> create_client(RuntimeWrapper& runtime,
                                                    const udp::UdpReceiverConfig& config,
                                                    const ClientOptions& options) {
  // The processor is made on the calling thread. The lambda captures it by reference and moves it
  // into create, which works because run_once finishes before this function returns.
  auto processor = make_processor(options.disable_spn);
  return runtime.run_once([&]() -> Result<std::unique_ptr<PointsClient>> {
    return PointsClient::create(runtime.context(), config, options.filter_points,
                                options.use_msg_stamps, options.track_timing,
                                std::move(processor));
  });
}

}  // namespace orl::points
