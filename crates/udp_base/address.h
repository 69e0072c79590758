// Address texts of the UDP transport and the sockets bound from them.
//
// Three forms occur:
//   IPv4 literal            "224.0.0.0"            four decimal octets, no port, no host name
//   socket-address literal  "0.0.0.0:4444"         an IPv4 literal and a port, or
//                           "[::1]:4444"           a bracketed IPv6 literal and a port
//   resolvable address      "localhost:4444"       a socket-address literal, or a host name and
//                                                  a port that go through the system resolver
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/os_handle.h"
#include "base/platform.h"
#include "base/result.h"

namespace orl::udp {

inline constexpr const char* kInvalidIpv4Text = "invalid IPv4 address syntax";
inline constexpr const char* kInvalidSocketAddressText = "invalid socket address syntax";

// An IPv4 or IPv6 socket address in the system's own representation.
class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(const sockaddr* address, socklen_t length);
  static SocketAddress ipv4(in_addr address, std::uint16_t port);

  int family() const { return storage_.ss_family; }
  bool is_ipv6() const { return family() == AF_INET6; }
  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t size() const { return length_; }
  std::uint16_t port() const;
  // "a.b.c.d:port" or "[v6]:port".
  std::string to_string() const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

// Four decimal octets (0-255, no leading zeros) joined by dots; nothing else.
std::optional<in_addr> parse_ipv4(std::string_view text);

// An IPv4 literal and a port, or a bracketed IPv6 literal (optionally with a numeric scope id
// after '%') and a port. No name resolution.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Every address a resolvable socket address stands for, in the resolver's order. Errors:
// "invalid socket address" (no colon), "invalid port value", the resolver's failure, and
// "could not resolve to any addresses" when the resolver answers with nothing.
Result<std::vector<SocketAddress>> resolve_socket_address(std::string_view text);

// What is done to a new socket of the address family before it binds; an error skips the
// candidate as a failed bind does.
using SocketSetup = Status (*)(platform::SocketHandle handle, int family);

// Resolves `text` and binds a new UDP socket to each candidate in turn, after `setup` (when
// given); the first socket that binds is returned. When every candidate fails, the last error
// is returned.
Result<UniqueSocket> bind_resolved(std::string_view text, SocketSetup setup = nullptr);

// Linux hands a socket bound to the wildcard address the datagrams of every multicast group that
// any socket of the host has joined, on the socket's port. This turns that off: the socket hears
// unicast and broadcast, and the groups it joined itself. Elsewhere there is nothing to turn
// off. A SocketSetup.
Status hear_only_joined_groups(platform::SocketHandle handle, int family);

// Integer socket options; a failure carries the system's text.
Status set_int_option(platform::SocketHandle handle, int level, int name, int value);
Result<int> get_int_option(platform::SocketHandle handle, int level, int name);

// The system's text for the calling thread's last socket error.
Error last_socket_error_value();
// The same text for an error code of the system category (as asio reports them); other
// categories give their own message.
Error error_value(const std::error_code& ec);

}  // namespace orl::udp
