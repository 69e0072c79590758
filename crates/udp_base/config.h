// Configurations of the UDP receiver and sender. They only hold texts; every check happens when
// a receiver or sender is built from them (see address.h for the accepted address forms).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orl::udp {

struct MulticastReceiverConfig {
  std::string bind_addr;       // socket-address literal to bind, in practice "0.0.0.0:4444"
  std::string group_addr;      // IPv4 literal of the group, no port: "224.0.0.0"
  std::string interface_addr;  // IPv4 literal of the joining interface; "0.0.0.0": any

  static MulticastReceiverConfig with_interface(std::string_view bind_addr,
                                                std::string_view group_addr,
                                                std::string_view interface_addr) {
    return {std::string(bind_addr), std::string(group_addr), std::string(interface_addr)};
  }
};

struct UdpReceiverConfig {
  struct Unicast {
    std::string bind_addr;  // resolvable socket address
  };
  std::variant<MulticastReceiverConfig, Unicast> value;

  static UdpReceiverConfig multicast(MulticastReceiverConfig config) {
    return {std::move(config)};
  }
  static UdpReceiverConfig unicast(std::string_view bind_addr) {
    return {Unicast{std::string(bind_addr)}};
  }
};

struct UdpSenderConfig {
  struct Unicast {
    std::string bind_addr;  // resolvable socket address
    std::string dest_addr;  // socket-address literal every datagram goes to
  };
  struct Multicast {
    std::string bind_addr;   // socket-address literal
    std::string group_addr;  // socket-address literal: group and destination port
    std::uint32_t ttl = 1;   // multicast time-to-live
  };
  std::variant<Unicast, Multicast> value;

  static UdpSenderConfig unicast(std::string_view bind_addr, std::string_view dest_addr) {
    return {Unicast{std::string(bind_addr), std::string(dest_addr)}};
  }
  static UdpSenderConfig multicast(std::string_view bind_addr, std::string_view group_addr,
                                   std::uint32_t ttl) {
    return {Multicast{std::string(bind_addr), std::string(group_addr), ttl}};
  }
};

}  // namespace orl::udp
