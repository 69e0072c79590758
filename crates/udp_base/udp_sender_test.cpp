/*
 * Tests UdpSender against loopback peers: unicast sends over IPv4, a resolved name and IPv6; exact
 * create errors with no leaked descriptors; multicast socket options; refused unicast sends
 * counted as sent; and a multicast round trip inside a private network namespace, run through a
 * child helper. Each test loops over a case table, and SCOPED_TRACE names the failing case.
 */
#include "crates/udp_base/udp_sender.h"

#include <gtest/gtest.h>

#include "crates/udp_base/test_support.h"

namespace orl::udp {
namespace {

using testing::count_open_fds;
using testing::local_port;
using testing::Peer;

// A view over the string's bytes, not a copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A plain socket bound to a loopback port, as the destination of a sender.
struct Listener : Peer {
  // port holds what bind_loopback returns and builds the destination text.
  explicit Listener(int family = AF_INET) : Peer(family), port(bind_loopback()) {}
  const std::uint16_t port;
};

TEST(UdpSender, UnicastSendsWholeDatagramsToTheDestination) {
  struct Case {
    const char* bind;
    int family;
  };
  static constexpr Case kCases[] = {
      {"127.0.0.1:0", AF_INET}, {"localhost:0", AF_INET}, {"[::1]:0", AF_INET6}};
  // "localhost:0" binds the first address the resolver gives (127.0.0.1 with the usual hosts
  // file and address-selection order).
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bind);
    Listener listener(c.family);
    // The destination is the listener's numeric loopback address in the case's family; the check
    // below expects dest() to print back exactly this text.
    const std::string dest = c.family == AF_INET6
                                 ? "[::1]:" + std::to_string(listener.port)
                                 : "127.0.0.1:" + std::to_string(listener.port);
    auto sender = UdpSender::create(UdpSenderConfig::unicast(c.bind, dest));
    ASSERT_TRUE(sender.ok()) << sender.error().text();
    EXPECT_FALSE(sender->is_multicast());
    EXPECT_EQ(sender->dest().to_string(), dest);

    const std::string payload(1976, 'p');
    auto sent = sender->send(bytes_of(payload));
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    EXPECT_EQ(*sent, payload.size());
    // An empty span is a valid zero-length datagram, so send returns 0 rather than an error.
    auto empty = sender->send({});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, 0u);

    // Payload first, then the empty datagram, so arrival order is checked too.
    EXPECT_EQ(testing::receive_within(listener.handle()), payload);
    EXPECT_EQ(testing::receive_within(listener.handle()), std::string());
  }
}

TEST(UdpSender, CreateFailsWithExactTextAndLeavesNothingOpen) {
  struct Case {
    UdpSenderConfig config;
    std::string error;
  };
  // A unicast bind accepts "localhost", as the first test shows, but destinations and every
  // multicast address are parsed literally, so a host name or a missing port is a syntax error
  // there.
  const Case kCases[] = {
      {UdpSenderConfig::unicast("127.0.0.1:0", "localhost:4444"), "invalid socket address syntax"},
      {UdpSenderConfig::unicast("127.0.0.1:0", "127.0.0.1"), "invalid socket address syntax"},
      {UdpSenderConfig::unicast("127.0.0.1", "127.0.0.1:4444"), "invalid socket address"},
      {UdpSenderConfig::unicast("127.0.0.1:x", "127.0.0.1:4444"), "invalid port value"},
      {UdpSenderConfig::multicast("0.0.0.0:0", "[ff02::1]:5000", 1),
       "Multicast requires IPv4 address"},
      {UdpSenderConfig::multicast("0.0.0.0:0", "239.1.1.1", 1), "invalid socket address syntax"},
      {UdpSenderConfig::multicast("localhost:0", "239.1.1.1:5000", 1),
       "invalid socket address syntax"},
      {UdpSenderConfig::multicast("[::]:0", "239.1.1.1:5000", 1),
       platform::os_error_text(EAFNOSUPPORT)},
      {UdpSenderConfig::multicast("0.0.0.0:0", "239.1.1.1:5000", 256),
       platform::os_error_text(EINVAL)},
      // Would wrap to -1 ("the default") if passed on unchecked.
      {UdpSenderConfig::multicast("0.0.0.0:0", "239.1.1.1:5000", 0xFFFFFFFFu),
       platform::os_error_text(EINVAL)},
  };
  // The count is taken once; every failed create must return to it, showing that failure closes
  // any socket it opened.
  const int fds_before = count_open_fds();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    auto sender = UdpSender::create(c.config);
    ASSERT_FALSE(sender.ok());
    EXPECT_EQ(sender.error().text(), c.error);
    EXPECT_EQ(count_open_fds(), fds_before);
  }
}

TEST(UdpSender, MulticastSetsTheTimeToLiveAndNothingElse) {
  struct Case {
    std::uint32_t ttl;
  };
  // 0 and 255 are the ends that the system accepts; 256 and above fail in the test before.
  static constexpr Case kCases[] = {{0}, {1}, {5}, {255}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ttl);
    auto sender =
        UdpSender::create(UdpSenderConfig::multicast("0.0.0.0:0", "239.1.1.1:5000", c.ttl));
    ASSERT_TRUE(sender.ok()) << sender.error().text();
    EXPECT_TRUE(sender->is_multicast());
    EXPECT_EQ(sender->dest().to_string(), "239.1.1.1:5000");
    const int handle = sender->native_handle();
    EXPECT_EQ(testing::int_option(handle, IPPROTO_IP, IP_MULTICAST_TTL), static_cast<int>(c.ttl));
    // Apart from the time-to-live, the socket keeps the system defaults: no address reuse, and the
    // outgoing interface stays INADDR_ANY.
    EXPECT_EQ(testing::int_option(handle, SOL_SOCKET, SO_REUSEADDR), 0);
    in_addr outgoing{};
    socklen_t length = sizeof outgoing;
    ::getsockopt(handle, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, &length);
    EXPECT_EQ(outgoing.s_addr, htonl(INADDR_ANY));
  }
}

// The system reports "connection refused" on an unconnected socket once it asks for ICMP errors
// (IP_RECVERR / IPV6_RECVERR): the port-unreachable of one send fails the next.
TEST(UdpSender, UnicastSendRefusedByTheSystemCountsAsSent) {
  struct Case {
    const char* bind;
    int family;
  };
  static constexpr Case kCases[] = {{"127.0.0.1:0", AF_INET}, {"[::1]:0", AF_INET6}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bind);
    std::uint16_t closed_port;
    {
      Listener gone(c.family);
      closed_port = gone.port;
    }
    const std::string dest = (c.family == AF_INET6 ? "[::1]:" : "127.0.0.1:") +
                             std::to_string(closed_port);
    auto sender = UdpSender::create(UdpSenderConfig::unicast(c.bind, dest));
    ASSERT_TRUE(sender.ok());
    const int handle = sender->native_handle();
    int on = 1;
    if (c.family == AF_INET6) {
      ASSERT_EQ(::setsockopt(handle, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on), 0);
    } else {
      ASSERT_EQ(::setsockopt(handle, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    }
    const std::string payload = "nobody listens";
    // The first send succeeds; the port-unreachable only arrives afterwards.
    ASSERT_TRUE(sender->send(bytes_of(payload)).ok());
    // The port-unreachable comes back: the socket now holds a pending error.
    pollfd p{handle, 0, 0};
    // Events 0 still reports POLLERR; waits at most 2000 ms for the error.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    ASSERT_TRUE(p.revents & POLLERR);

    auto refused = sender->send(bytes_of(payload));
    ASSERT_TRUE(refused.ok()) << refused.error().text();
    EXPECT_EQ(*refused, payload.size());
    // The pending error was the one that send met (and consumed).
    EXPECT_EQ(testing::int_option(handle, SOL_SOCKET, SO_ERROR), 0);
  }
}

// Sends through the library's multicast sender happen only in a private network namespace,
// where the group routes to that namespace's loopback.
TEST(UdpSender, MulticastReachesAReceiverInAPrivateNetworkNamespace) {
  // Probes whether unshare -n works here and skips the test otherwise.
  if (testing::run_child({"unshare", "-n", "true"}, {}).exit_code != 0) {
    GTEST_SKIP() << "cannot create a private network namespace (unshare -n); the multicast "
                    "sender is not exercised";
  }
  struct stat st {};
  // The inode of this process's network namespace goes to the child in ORL_PARENT_NETNS.
  ASSERT_EQ(::stat("/proc/self/ns/net", &st), 0);
  struct Case {
    const char* ttl;
    const char* expected_ttl;
  };
  static constexpr Case kCases[] = {{"0", "5"}, {"1", "1"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ttl);
    auto child = testing::run_child(
        {"unshare", "-n", "sh", "-c",
         "ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec \"$0\" \"$@\"",
         testing::helper_path("crates/udp_base/udp_probe"), "netns-multicast", "239.255.1.1",
         c.ttl},
        {"ORL_PARENT_NETNS=" + std::to_string(st.st_ino)});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // The child's whole standard output must match exactly, including the empty second datagram.
    EXPECT_EQ(child.out, std::string("sent=1 sent_empty=1 ttl=") + c.expected_ttl +
                             " received=[hello from the namespace][]\n");
  }
}

}  // namespace
}  // namespace orl::udp
