// UdpSender: sends single datagrams to one destination, unicast or IPv4 multicast.
//
// A sender always works in blocking (Sync) mode on the caller's thread; nothing converts it.
// The multicast sender sets the time-to-live only: no outgoing interface, no loop-back choice,
// so its datagrams follow the system's route for the group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "crates/udp_base/address.h"
#include "crates/udp_base/config.h"
#include "crates/udp_base/modes.h"

namespace orl::udp {

inline constexpr const char* kMulticastNeedsIpv4Text = "Multicast requires IPv4 address";

class UdpSender {
 public:
  // A failure leaves no socket open.
  static Result<UdpSender> create(const UdpSenderConfig& config);

  // Sends `data` as one datagram to the destination and returns the bytes sent. A unicast send
  // refused by the system (an ICMP port-unreachable reported back on the socket) counts as
  // sent: the datagram did leave, and the peer may simply not be listening yet.
  Result<std::size_t> send(std::span<const std::uint8_t> data);

  const SocketAddress& dest() const { return dest_; }
  bool is_multicast() const { return multicast_; }
  platform::SocketHandle native_handle() { return socket_.native_handle(); }

 private:
  UdpSender(Socket socket, SocketAddress dest, bool multicast)
      : socket_(std::move(socket)), dest_(dest), multicast_(multicast) {}

  Socket socket_;
  SocketAddress dest_;
  bool multicast_;
};

}  // namespace orl::udp
