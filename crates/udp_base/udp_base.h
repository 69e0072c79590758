// The UDP transport: receivers and senders for unicast and IPv4 multicast.
//
//   config.h        UdpReceiverConfig, MulticastReceiverConfig, UdpSenderConfig
//   modes.h         Socket: a blocking socket, or one registered with an asio::io_context
//   udp_receiver.h  UdpReceiver
//   udp_sender.h    UdpSender
//   cbind/          the raw UDP C exports
#pragma once

#include <optional>
#include <string_view>

namespace orl::udp {

// The text of a NUL-terminated C string, borrowed from it; none when `text` is NULL or the
// bytes before the NUL are not valid UTF-8.
std::optional<std::string_view> c_str_to_text(const char* text);

}  // namespace orl::udp
