// The raw UDP C exports, driven from C++ so the tests can look inside the handles.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "crates/udp_base/test_support.h"
#include "crates/udp_base/udp_receiver.h"
#include "crates/udp_base/udp_sender.h"
#include "orlune_api.h"

namespace orl::udp {
namespace {

using testing::count_open_fds;
using testing::local_port;
using testing::Peer;

// Handles are heap objects cast to the opaque C types, so casting back lets the tests reach the
// object and its native handle.
UdpReceiver& receiver_of(OrluneUdpReceiver* handle) {
  return *reinterpret_cast<UdpReceiver*>(handle);
}
UdpSender& sender_of(OrluneUdpSender* handle) { return *reinterpret_cast<UdpSender*>(handle); }

TEST(RawUdp, CreatorsRejectNullAndInvalidUtf8AndOpenNothing) {
  // A valid address text followed by byte 0xFF, which is not valid UTF-8; every creator must
  // return null for it.
  const char* bad = "0.0.0.0:0\xff";
  struct Case {
    const char* name;
    bool (*creates)(const char* bad_text);
  };
  // Counted once before all cases, so each case checks that neither the null nor the bad-text path
  // left a descriptor open.
  const int fds_before = count_open_fds();
  // Each case puts the bad text into one argument and valid texts into the others, so every
  // argument's check is reached.
  const Case kCases[] = {
      {"unicast receiver", [](const char* t) { return new_unicast_receiver_c(t) != nullptr; }},
      {"multicast receiver bind",
       [](const char* t) {
         return new_multicast_receiver_c(t, "239.255.2.1", "127.0.0.1") != nullptr;
       }},
      {"multicast receiver group",
       [](const char* t) {
         return new_multicast_receiver_c("0.0.0.0:0", t, "127.0.0.1") != nullptr;
       }},
      {"multicast receiver interface",
       [](const char* t) {
         return new_multicast_receiver_c("0.0.0.0:0", "239.255.2.1", t) != nullptr;
       }},
      {"unicast sender bind",
       [](const char* t) { return new_unicast_sender_c(t, "127.0.0.1:9") != nullptr; }},
      {"unicast sender dest",
       [](const char* t) { return new_unicast_sender_c("127.0.0.1:0", t) != nullptr; }},
      {"multicast sender bind",
       [](const char* t) { return new_multicast_sender_c(t, "239.255.2.1:5000", 1) != nullptr; }},
      {"multicast sender group",
       [](const char* t) { return new_multicast_sender_c("0.0.0.0:0", t, 1) != nullptr; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.creates(nullptr));
    EXPECT_FALSE(c.creates(bad));
    EXPECT_EQ(count_open_fds(), fds_before);
  }
}

TEST(RawUdp, MulticastSenderTimeToLiveZeroMeansFive) {
  struct Case {
    std::uint32_t given;
    int set;
  };
  // 0 becomes the default of 5 in sender_c.cpp; other values go through unchanged.
  static constexpr Case kCases[] = {{0, 5}, {1, 1}, {32, 32}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.given);
    OrluneUdpSender* sender = new_multicast_sender_c("0.0.0.0:0", "239.255.2.1:5000", c.given);
    ASSERT_NE(sender, nullptr);
    // Reads the option back from the socket, so the test sees what reached the system rather than
    // the configured number.
    EXPECT_EQ(testing::int_option(sender_of(sender).native_handle(), IPPROTO_IP, IP_MULTICAST_TTL),
              c.set);
    free_sender(sender);
  }
  // 256 does not fit the option's range, and creation returns null.
  EXPECT_EQ(new_multicast_sender_c("0.0.0.0:0", "239.255.2.1:5000", 256), nullptr);
}

TEST(RawUdp, ReceivesEachDatagramOnceAndWhole) {
  OrluneUdpReceiver* receiver = new_unicast_receiver_c("127.0.0.1:0");
  ASSERT_NE(receiver, nullptr);
  const auto port = local_port(receiver_of(receiver).native_handle());
  const std::string dest = "127.0.0.1:" + std::to_string(port);
  OrluneUdpSender* sender = new_unicast_sender_c("127.0.0.1:0", dest.c_str());
  ASSERT_NE(sender, nullptr);

  // Covers an ordinary datagram, a mid-sized one, the empty datagram (returned through a static
  // non-null pointer with len 0), and the largest receive_c accepts.
  const std::vector<std::string> datagrams = {"first", std::string(1976, 'x'), "",
                                              std::string(kMaxDatagramBytes, 'm')};
  for (const auto& d : datagrams) {
    // All are sent before any is received, and the test expects them back one by one in send
    // order.
    ASSERT_TRUE(send_c(&sender, reinterpret_cast<const uint8_t*>(d.data()), d.size()));
  }
  for (const auto& d : datagrams) {
    SCOPED_TRACE(d.size());
    // receive_c blocks, so the bounded wait turns a lost datagram into a failure after 2 s instead
    // of a hang.
    ASSERT_TRUE(testing::wait_readable(receiver_of(receiver).native_handle()));
    ReceiveResult r = receive_c(receiver);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.len, d.size());
    ASSERT_NE(r.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), r.len), d);
    // For the empty datagram len is 0, so free_buffer leaves the static pointer alone.
    free_buffer(r.data, r.len);
  }
  // Nothing more: every datagram came once.
  EXPECT_FALSE(testing::wait_readable(receiver_of(receiver).native_handle(), 50));

  // A buffer outlives its receiver.
  ASSERT_TRUE(send_c(&sender, reinterpret_cast<const uint8_t*>("kept"), 4));
  ASSERT_TRUE(testing::wait_readable(receiver_of(receiver).native_handle()));
  // The buffer is a fresh copy, so reading it after both handles are freed at 297 and 298 must
  // still work.
  ReceiveResult kept = receive_c(receiver);
  free_receiver(receiver);
  free_sender(sender);
  ASSERT_TRUE(kept.ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(kept.data), kept.len), "kept");
  free_buffer(kept.data, kept.len);
}

TEST(RawUdp, UnicastReceiverHearsNoGroupThatAnotherSocketJoined) {
  // Another socket of the process is a member of a group; a stream to that group on the
  // unicast receiver's port is another sensor's, and Linux would hand it to any socket bound
  // to the wildcard address there. The receiver hears only what is sent to it.
  constexpr const char* kGroup = "239.255.0.21";
  // The member binds an ephemeral port of its own; only its group membership matters to the
  // receiver below.
  OrluneUdpReceiver* member = new_multicast_receiver_c("0.0.0.0:0", kGroup, "127.0.0.1");
  ASSERT_NE(member, nullptr);
  // The IPv6 wildcard is covered too, since such a socket also receives IPv4 traffic on that port.
  for (const char* bind : {"0.0.0.0:0", "[::]:0"}) {
    SCOPED_TRACE(bind);
    OrluneUdpReceiver* receiver = new_unicast_receiver_c(bind);
    ASSERT_NE(receiver, nullptr);
    const int handle = receiver_of(receiver).native_handle();
    const auto port = local_port(handle);
    Peer peer;
    // The group datagram is sent first, so if it were delivered it would be read first and the
    // comparison at 323 would fail.
    ASSERT_TRUE(peer.send_to(port, "another sensor's", kGroup));
    ASSERT_TRUE(peer.send_to(port, "unicast"));
    ASSERT_TRUE(testing::wait_readable(handle));
    ReceiveResult r = receive_c(receiver);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data), r.len), "unicast");
    free_buffer(r.data, r.len);
    // Also catches the group datagram arriving after the unicast one.
    EXPECT_FALSE(testing::wait_readable(handle, 50));
    free_receiver(receiver);
  }
  free_receiver(member);
}

TEST(RawUdp, NullHandlesFailOrDoNothing) {
  ReceiveResult r = receive_c(nullptr);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.len, 0u);
  EXPECT_FALSE(r.ok);

  OrluneUdpSender* none = nullptr;
  const uint8_t byte = 0;
  // send_c takes a pointer to the handle; a null pointer and a null handle both return false.
  EXPECT_FALSE(send_c(&none, &byte, 1));
  EXPECT_FALSE(send_c(nullptr, &byte, 1));

  uint8_t stack_byte = 0;
  free_buffer(nullptr, 10);
  // A len of 0 is never deleted, matching the static pointer an empty datagram returns.
  free_buffer(&stack_byte, 0);  // len 0: never released
  free_receiver(nullptr);
  free_sender(nullptr);
}

TEST(RawUdp, ReceiveFailsOnAReceiverInAsyncMode) {
  // Declared before the receiver and freed after it, because an Async socket must be destroyed
  // before its io_context.
  asio::io_context io;
  OrluneUdpReceiver* receiver = new_unicast_receiver_c("127.0.0.1:0");
  ASSERT_NE(receiver, nullptr);
  ASSERT_TRUE(receiver_of(receiver).convert_to_async(io).ok());
  // After conversion to async mode receive_c only fails, with null data and len 0.
  ReceiveResult r = receive_c(receiver);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.len, 0u);
  EXPECT_FALSE(r.ok);
  free_receiver(receiver);
}

TEST(RawUdp, RefusedUnicastSendIsSuccess) {
  std::uint16_t closed_port;
  {
    Peer gone;
    // The peer binds and closes at the end of the block, leaving a loopback port that no socket
    // holds.
    closed_port = gone.bind_loopback();
  }
  const std::string dest = "127.0.0.1:" + std::to_string(closed_port);
  OrluneUdpSender* sender = new_unicast_sender_c("127.0.0.1:0", dest.c_str());
  ASSERT_NE(sender, nullptr);
  const int handle = sender_of(sender).native_handle();
  int on = 1;
  // With IP_RECVERR the ICMP refusal is queued on the socket, so poll reports it even with no
  // events requested.
  ASSERT_EQ(::setsockopt(handle, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_TRUE(send_c(&sender, data, sizeof data));
  pollfd p{handle, 0, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);  // the refusal is pending
  // The second send, made while the refusal is pending, still reports success, and SO_ERROR reads
  // 0 afterwards.
  EXPECT_TRUE(send_c(&sender, data, sizeof data));
  EXPECT_EQ(testing::int_option(handle, SOL_SOCKET, SO_ERROR), 0);
  free_sender(sender);
}

TEST(RawUdp, FreeReceiverLeavesTheGroup) {
  const char* group = "239.255.2.2";
  OrluneUdpReceiver* receiver = new_multicast_receiver_c("0.0.0.0:0", group, "127.0.0.1");
  ASSERT_NE(receiver, nullptr);
  EXPECT_FALSE(receiver_of(receiver).is_async());
  // Counted from /proc/net/igmp on the loopback device.
  EXPECT_EQ(testing::loopback_group_users(group), 1);
  // The duplicate keeps the socket open, so the count dropping to 0 shows free_receiver left the
  // group itself rather than through the last close.
  const int keep_open = ::dup(receiver_of(receiver).native_handle());
  free_receiver(receiver);
  EXPECT_EQ(testing::loopback_group_users(group), 0);
  ::close(keep_open);
}

}  // namespace
}  // namespace orl::udp
