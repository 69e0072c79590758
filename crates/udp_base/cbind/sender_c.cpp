// C exports of the raw UDP sender. A sender handle is a heap UdpSender seen from C as the
// opaque struct OrluneUdpSender.
#include "base/platform.h"
#include "base/utf8.h"
#include "crates/udp_base/udp_sender.h"
#include "orlune_api.h"

namespace {

using orl::c_str_to_text;

// The time-to-live a multicast sender gets when the caller passes 0.
constexpr std::uint32_t kDefaultMulticastTtl = 5;

orl::udp::UdpSender* from_handle(OrluneUdpSender* sender) {
  return reinterpret_cast<orl::udp::UdpSender*>(sender);
}

// A failed create returns null before anything is allocated; on success the sender is moved into a
// heap object whose address is the handle.
OrluneUdpSender* create(const orl::udp::UdpSenderConfig& config) {
  auto sender = orl::udp::UdpSender::create(config);
  if (!sender.ok()) return nullptr;
  return reinterpret_cast<OrluneUdpSender*>(new orl::udp::UdpSender(std::move(sender).value()));
}

}  // namespace

extern "C" ORL_EXPORT OrluneUdpSender* new_unicast_sender_c(const char* bind_addr,
                                                      const char* dest_addr) {
  try {
    // Texts are converted in order; the first null or invalid one returns null before any socket
    // is made.
    auto bind = c_str_to_text(bind_addr);
    if (!bind) return nullptr;
    auto dest = c_str_to_text(dest_addr);
    if (!dest) return nullptr;
    return create(orl::udp::UdpSenderConfig::unicast(*bind, *dest));
  } catch (...) {
    return nullptr;
  }
}

extern "C" ORL_EXPORT OrluneUdpSender* new_multicast_sender_c(const char* bind_addr,
                                                        const char* group_addr, uint32_t ttl) {
  try {
    auto bind = c_str_to_text(bind_addr);
    if (!bind) return nullptr;
    auto group = c_str_to_text(group_addr);
    if (!group) return nullptr;
    // Only 0 is replaced; for example 32 stays 32.
    return create(orl::udp::UdpSenderConfig::multicast(
        *bind, *group, ttl == 0 ? kDefaultMulticastTtl : ttl));
  } catch (...) {
    return nullptr;
  }
}

// Every export catches all exceptions, so none cross the C boundary; failures come back as false.
extern "C" ORL_EXPORT bool send_c(OrluneUdpSender* const* sender, const uint8_t* data, size_t len) {
  try {
    // Both the pointer to the handle and the handle itself may be null; either gives false without
    // reading data.
    if (sender == nullptr || *sender == nullptr) return false;
    return from_handle(*sender)->send({data, len}).ok();
  } catch (...) {
    return false;
  }
}

// Deleting a null pointer does nothing, so free_sender(nullptr) returns without effect.
extern "C" ORL_EXPORT void free_sender(OrluneUdpSender* sender) { delete from_handle(sender); }
