// C exports of the raw UDP receiver. A receiver handle is a heap UdpReceiver seen from C as
// the opaque struct OrluneUdpReceiver; it stays in blocking mode for its whole life.
#include <cstring>
#include <memory>
#include <new>

#include "base/platform.h"
#include "base/utf8.h"
#include "crates/udp_base/udp_receiver.h"
#include "orlune_api.h"

namespace {

using orl::c_str_to_text;

// The non-NULL `data` of an empty datagram's result; never read, never released.
std::uint8_t g_empty_datagram = 0;

ReceiveResult failure() { return ReceiveResult{nullptr, 0, false}; }

OrluneUdpReceiver* to_handle(orl::udp::UdpReceiver* receiver) {
  return reinterpret_cast<OrluneUdpReceiver*>(receiver);
}
orl::udp::UdpReceiver* from_handle(OrluneUdpReceiver* receiver) {
  return reinterpret_cast<orl::udp::UdpReceiver*>(receiver);
}

OrluneUdpReceiver* create(const orl::udp::UdpReceiverConfig& config) {
  auto receiver = orl::udp::UdpReceiver::create(config);
  if (!receiver.ok()) return nullptr;
  return to_handle(new orl::udp::UdpReceiver(std::move(receiver).value()));
}

}  // namespace

extern "C" ORL_EXPORT OrluneUdpReceiver* new_unicast_receiver_c(const char* bind_addr) {
  try {
    auto bind = c_str_to_text(bind_addr);
    if (!bind) return nullptr;
    return create(orl::udp::UdpReceiverConfig::unicast(*bind));
  } catch (...) {
    return nullptr;
  }
}

extern "C" ORL_EXPORT OrluneUdpReceiver* new_multicast_receiver_c(const char* bind_addr,
                                                            const char* group_addr,
                                                            const char* interface_addr) {
  try {
    auto bind = c_str_to_text(bind_addr);
    if (!bind) return nullptr;
    auto group = c_str_to_text(group_addr);
    if (!group) return nullptr;
    auto interface = c_str_to_text(interface_addr);
    if (!interface) return nullptr;
    return create(orl::udp::UdpReceiverConfig::multicast(
        orl::udp::MulticastReceiverConfig::with_interface(*bind, *group, *interface)));
  } catch (...) {
    return nullptr;
  }
}

extern "C" ORL_EXPORT ReceiveResult receive_c(OrluneUdpReceiver* receiver) {
  try {
    if (receiver == nullptr) return failure();
    // A buffer of this call, on the heap: 64 KiB is too much for the stacks some callers'
    // threads have.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(orl::udp::kMaxDatagramBytes);
    auto received =
        from_handle(receiver)->receive({buffer.get(), orl::udp::kMaxDatagramBytes});
    if (!received.ok()) return failure();
    const std::size_t n = received.value();
    if (n == 0) return ReceiveResult{&g_empty_datagram, 0, true};
    auto* data = new std::uint8_t[n];
    std::memcpy(data, buffer.get(), n);
    return ReceiveResult{data, n, true};
  } catch (...) {
    return failure();
  }
}

extern "C" ORL_EXPORT void free_buffer(std::uint8_t* data, size_t len) {
  if (data == nullptr || len == 0) return;
  delete[] data;
}

extern "C" ORL_EXPORT void free_receiver(OrluneUdpReceiver* receiver) {
  delete from_handle(receiver);
}
