/*
 * Checks free_udp_port against the system itself: a returned port must bind again on its address,
 * and text that is not a local IPv4 address must throw.
 */
#include "base/testing/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orl::testing {
namespace {

// Binds a fresh UDP socket to ipv4:port; true when the bind succeeds.
bool can_bind(const char* ipv4, std::uint16_t port) {
  const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ipv4, &address.sin_addr);
  const bool bound = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(handle);
  return bound;
}

TEST(FreeUdpPort, IsAPortThatCanBeBoundOnItsAddress) {
  const char* const kAddresses[] = {"127.0.0.1", "0.0.0.0"};
  for (const char* address : kAddresses) {
    SCOPED_TRACE(address);
    const std::uint16_t port = free_udp_port(address);
    EXPECT_NE(port, 0);
    // free_udp_port has already closed its own socket, so a fresh bind to the same address and
    // port must succeed.
    EXPECT_TRUE(can_bind(address, port));
  }
}

TEST(FreeUdpPort, ThrowsForWhatIsNoLocalIpv4Address) {
  // The first two fail inet_pton and throw EINVAL; the third parses, so its throw comes from bind
  // on an address the machine does not hold.
  const char* const kAddresses[] = {"localhost", "::1", "192.0.2.1"};
  for (const char* address : kAddresses) {
    SCOPED_TRACE(address);
    EXPECT_THROW(free_udp_port(address), std::system_error);
  }
}

}  // namespace
}  // namespace orl::testing
