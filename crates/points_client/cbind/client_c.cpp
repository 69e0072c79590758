// C exports of the points client. A handle pair is a heap PointsClient and a heap
// RuntimeWrapper, seen from C as the opaque structs OrlunePointsClient and
// OrluneRuntimeWrapper; the client is always destroyed before its runtime.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "base/c_result.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "crates/points_client/client_factory.h"
#include "orlune_api.h"

namespace {

using orl::c_str_to_text;

PointsClientHandle null_pair() { return PointsClientHandle{nullptr, nullptr}; }

PointsClientHandle create(const orl::udp::UdpReceiverConfig& config, bool filter_points,
                          bool disable_spn) {
  auto runtime = orl::points::RuntimeWrapper::create();
  if (!runtime.ok()) return null_pair();
  orl::points::ClientOptions options;
  options.filter_points = filter_points;
  options.use_msg_stamps = false;
  options.track_timing = false;
  options.disable_spn = disable_spn;
  auto client = orl::points::create_client(*runtime.value(), config, options);
  // On failure the runtime is shut down on the way out.
  if (!client.ok()) return null_pair();
  return PointsClientHandle{reinterpret_cast<OrlunePointsClient*>(client.value().release()),
                            reinterpret_cast<OrluneRuntimeWrapper*>(runtime.value().release())};
}

}  // namespace

extern "C" ORL_EXPORT PointsClientHandle new_multicast_points_client_c(const char* bind_addr,
                                                                      const char* group_addr,
                                                                      const char* interface_addr,
                                                                      bool filter_points,
                                                                      bool disable_spn) {
  try {
    auto bind = c_str_to_text(bind_addr);
    if (!bind) return null_pair();
    auto group = c_str_to_text(group_addr);
    if (!group) return null_pair();
    auto interface = c_str_to_text(interface_addr);
    if (!interface) return null_pair();
    return create(orl::udp::UdpReceiverConfig::multicast(
                      orl::udp::MulticastReceiverConfig::with_interface(*bind, *group, *interface)),
                  filter_points, disable_spn);
  } catch (...) {
    return null_pair();
  }
}

extern "C" ORL_EXPORT PointsClientHandle new_unicast_points_client_c(const char* bind_addr,
                                                                    bool filter_points,
                                                                    bool disable_spn) {
  try {
    auto bind = c_str_to_text(bind_addr);
    if (!bind) return null_pair();
    return create(orl::udp::UdpReceiverConfig::unicast(*bind), filter_points, disable_spn);
  } catch (...) {
    return null_pair();
  }
}

extern "C" ORL_EXPORT int32_t move_latest_into_c(const PointsClientHandle* handle,
                                                 uint8_t* buffer, size_t len) {
  try {
    if (handle == nullptr || handle->client == nullptr) return ORLUNE_MOVE_LATEST_NULL_HANDLE;
    auto* client = reinterpret_cast<orl::points::PointsClient*>(handle->client);
    // A NULL buffer holds nothing, whatever len says. No more room is offered than the result
    // can count, so a frame too large to report does not fit and stays untaken.
    const std::span<std::uint8_t> bytes(buffer,
                                        buffer == nullptr ? 0 : std::min(len, orl::kMaxCByteCount));
    auto [taken, size] = client->move_latest_into(bytes);
    if (!taken) return ORLUNE_MOVE_LATEST_NO_FRAME;
    return orl::c_byte_count(size, ORLUNE_MOVE_LATEST_NO_FRAME);
  } catch (...) {
    return ORLUNE_MOVE_LATEST_NO_FRAME;
  }
}

extern "C" ORL_EXPORT void free_points_client(OrlunePointsClient* client,
                                                  OrluneRuntimeWrapper* runtime) {
  delete reinterpret_cast<orl::points::PointsClient*>(client);
  delete reinterpret_cast<orl::points::RuntimeWrapper*>(runtime);
}
