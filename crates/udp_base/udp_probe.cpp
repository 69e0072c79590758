// Child process for the UDP tests: runs one operation with the logger installed, so the test can
// read the log lines it writes, or sends multicast through the library inside a private network
// namespace. Prints its outcome on standard output.
//
//   udp_probe unicast-receiver BIND
//   udp_probe multicast-receiver BIND GROUP INTERFACE
//   udp_probe convert-twice BIND
//   udp_probe c-unicast-receiver BIND
//   udp_probe c-unicast-sender BIND DEST
//   udp_probe netns-multicast GROUP TTL      (refuses to run outside a new network namespace)
#include <poll.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <asio/io_context.hpp>

#include "crates/udp_base/udp_receiver.h"
#include "crates/udp_base/udp_sender.h"
#include "logging_utils/logger.h"
#include "orlune_api.h"

namespace {

using orl::udp::UdpReceiver;
using orl::udp::UdpReceiverConfig;

int report(const orl::Status& status) {
  std::printf("%s\n", status.ok() ? "ok" : ("error: " + status.error().text()).c_str());
  return 0;
}

template <typename T>
int report(const orl::Result<T>& result) {
  std::printf("%s\n", result.ok() ? "ok" : ("error: " + result.error().text()).c_str());
  return 0;
}

// Inode of this process's network namespace.
unsigned long long netns_inode() {
  struct stat st {};
  if (::stat("/proc/self/ns/net", &st) != 0) return 0;
  return static_cast<unsigned long long>(st.st_ino);
}

// The library's multicast sender picks no outgoing interface: it may only ever send where the
// caller made sure the group routes to the loopback of a namespace of its own.
int netns_multicast(const std::string& group, std::uint32_t ttl) {
  const char* parent = std::getenv("ORL_PARENT_NETNS");
  if (parent == nullptr || std::stoull(parent) == netns_inode()) {
    std::printf("refused: not inside a private network namespace\n");
    return 77;
  }
  auto receiver = UdpReceiver::create(UdpReceiverConfig::multicast(
      orl::udp::MulticastReceiverConfig::with_interface("0.0.0.0:0", group, "127.0.0.1")));
  if (!receiver.ok()) return report(receiver);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(receiver->native_handle(), reinterpret_cast<sockaddr*>(&local), &length);
  const std::string dest = group + ":" + std::to_string(ntohs(local.sin_port));

  OrluneUdpSender* sender = new_multicast_sender_c("0.0.0.0:0", dest.c_str(), ttl);
  if (sender == nullptr) {
    std::printf("error: sender\n");
    return 0;
  }
  int sender_ttl = -1;
  socklen_t ttl_length = sizeof sender_ttl;
  ::getsockopt(reinterpret_cast<orl::udp::UdpSender*>(sender)->native_handle(), IPPROTO_IP,
               IP_MULTICAST_TTL, &sender_ttl, &ttl_length);
  const std::string payload = "hello from the namespace";
  bool sent = send_c(&sender, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  bool sent_empty = send_c(&sender, nullptr, 0);
  free_sender(sender);

  std::string received;
  for (int i = 0; i < 2; ++i) {
    pollfd p{receiver->native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) break;
    std::uint8_t buffer[orl::udp::kMaxDatagramBytes];
    auto n = receiver->receive(buffer);
    if (!n.ok()) break;
    received += "[" + std::string(reinterpret_cast<char*>(buffer), *n) + "]";
  }
  std::printf("sent=%d sent_empty=%d ttl=%d received=%s\n", sent, sent_empty, sender_ttl,
              received.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  auto arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };

  if (command.rfind("c-", 0) == 0) {
    orlune_log_init_c();
  } else if (!orl::log::orlune_log_init().ok()) {
    return 3;
  }

  if (command == "unicast-receiver") {
    return report(UdpReceiver::create(UdpReceiverConfig::unicast(arg(2))));
  }
  if (command == "multicast-receiver") {
    return report(UdpReceiver::create(UdpReceiverConfig::multicast(
        orl::udp::MulticastReceiverConfig::with_interface(arg(2), arg(3), arg(4)))));
  }
  if (command == "convert-twice") {
    asio::io_context io;
    auto receiver = UdpReceiver::create(UdpReceiverConfig::unicast(arg(2)));
    if (!receiver.ok()) return report(receiver);
    auto first = receiver->convert_to_async(io);
    if (!first.ok()) return report(first);
    return report(receiver->convert_to_async(io));
  }
  if (command == "c-unicast-receiver") {
    OrluneUdpReceiver* receiver = new_unicast_receiver_c(arg(2).c_str());
    std::printf("%s\n", receiver != nullptr ? "ok" : "null");
    free_receiver(receiver);
    return 0;
  }
  if (command == "c-unicast-sender") {
    OrluneUdpSender* sender = new_unicast_sender_c(arg(2).c_str(), arg(3).c_str());
    const uint8_t byte = 1;
    bool sent = send_c(&sender, &byte, 1);
    std::printf("%s %d\n", sender != nullptr ? "ok" : "null", sent);
    free_sender(sender);
    return 0;
  }
  if (command == "netns-multicast") {
    return netns_multicast(arg(2), static_cast<std::uint32_t>(std::stoul(arg(3))));
  }
  return 2;
}
