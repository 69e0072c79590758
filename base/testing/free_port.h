// A UDP port for tests, demos and benchmarks that the system picked as free a moment ago, so
// that programs running side by side on one machine never share a fixed port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "base/os_handle.h"
#include "base/platform.h"

namespace orl::testing {

// Binds a UDP socket to port 0 on the IPv4 address `ipv4`, reads the port the system chose and
// closes the socket. Ask on the address the port will be bound to: "127.0.0.1" for a unicast
// receiver on loopback, "0.0.0.0" for a multicast receiver bound to the wildcard address (a
// port free there is free on every address). Another program could take the port between
// this call and its use; the system hands ports out at random, so that is rare enough for
// tests. Throws std::system_error when no socket can be had, so that the caller stops instead
// of binding a port it did not mean.
inline std::uint16_t free_udp_port(const char* ipv4 = "127.0.0.1") {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ipv4, &address.sin_addr) != 1) {
    throw std::system_error(EINVAL, std::generic_category(),
                            std::string("free_udp_port: not an IPv4 address: ") + ipv4);
  }
  const UniqueSocket handle(platform::open_datagram_socket(AF_INET));
  if (!handle.valid()) {
    throw std::system_error(errno, std::generic_category(), "free_udp_port: socket");
  }
  socklen_t length = sizeof address;
  if (::bind(handle.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(handle.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;  // before the message's allocation
    throw std::system_error(error, std::generic_category(),
                            std::string("free_udp_port: bind to ") + ipv4);
  }
  return ntohs(address.sin_port);
}

}  // namespace orl::testing
