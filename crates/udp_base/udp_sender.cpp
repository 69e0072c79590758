/*
 * Builds a UDP sender from a config that is either unicast or multicast, then sends each span as
 * one datagram with sendto on the socket it owns. create returns an error at the first failing
 * step, and once the handle is inside a Socket any early return closes it. The multicast flag
 * recorded by create later decides whether send treats a refused connection as success.
 */
#include "crates/udp_base/udp_sender.h"

#include <climits>

#include "base/platform.h"

namespace orl::udp {

Result<UdpSender> UdpSender::create(const UdpSenderConfig& config) {
  if (const auto* unicast = std::get_if<UdpSenderConfig::Unicast>(&config.value)) {
    ORL_ASSIGN_OR_RETURN(auto handle, bind_resolved(unicast->bind_addr));
    Socket socket(std::move(handle));  // closes the bound socket if the destination is bad
    auto dest = parse_socket_address(unicast->dest_addr);
    if (!dest) return Error(kInvalidSocketAddressText);
    return UdpSender(std::move(socket), *dest, false);
  }

  const auto& multicast = std::get<UdpSenderConfig::Multicast>(config.value);
  auto group = parse_socket_address(multicast.group_addr);
  if (!group) return Error(kInvalidSocketAddressText);
  // The group must be IPv4 because the socket opened next is AF_INET only.
  if (group->is_ipv6()) return Error(kMulticastNeedsIpv4Text);

  UniqueSocket owned(platform::open_datagram_socket(AF_INET));
  if (!owned.valid()) return last_socket_error_value();
  // The raw handle is copied out before the move so bind and setsockopt can use it while Socket
  // owns it.
  const platform::SocketHandle handle = owned.get();
  Socket socket(std::move(owned));
  auto bind_address = parse_socket_address(multicast.bind_addr);
  if (!bind_address) return Error(kInvalidSocketAddressText);
  // An IPv6 bind address on this AF_INET socket fails here with the system's error text.
  if (::bind(handle, bind_address->data(), bind_address->size()) != 0) {
    return last_socket_error_value();
  }
  // The option is an int. A time-to-live beyond INT_MAX must not wrap to -1, which the system
  // reads as "the default"; capped, it is refused like any other value above 255.
  const int ttl = multicast.ttl > static_cast<std::uint32_t>(INT_MAX)
                      ? INT_MAX
                      : static_cast<int>(multicast.ttl);
  ORL_TRY(set_int_option(handle, IPPROTO_IP, IP_MULTICAST_TTL, ttl));
  return UdpSender(std::move(socket), *group, true);
}

Result<std::size_t> UdpSender::send(std::span<const std::uint8_t> data) {
  // Only a blocking socket may send.
  if (socket_.is_async()) return Error("Socket is in async mode");
#if ORL_PLATFORM_WINDOWS
  int n = ::sendto(socket_.native_handle(), reinterpret_cast<const char*>(data.data()),
                   static_cast<int>(data.size()), 0, dest_.data(), dest_.size());
#else
  ssize_t n = ::sendto(socket_.native_handle(), data.data(), data.size(), 0, dest_.data(),
                       dest_.size());
#endif
  if (n >= 0) return static_cast<std::size_t>(n);
  const int error = platform::last_socket_error();
  // Unicast only: the refused send returns the full size, as if the whole datagram went out;
  // multicast reports the error.
  if (!multicast_ && platform::is_connection_refused(error)) return data.size();
  return Error(platform::os_error_text(error));
}

}  // namespace orl::udp
