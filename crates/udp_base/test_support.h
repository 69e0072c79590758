// Helpers shared by the UDP tests: child processes, loopback peers, socket inspection.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/testing/child_process.h"

namespace orl::udp::testing {

using ::orl::testing::ChildResult;
using ::orl::testing::run_child;

// Path of a helper program built next to the tests.
inline std::string helper_path(const std::string& relative) {
  const char* dir = std::getenv("ORL_TEST_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

// The non-empty lines of a text.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The message part of a log line ("[time LEVEL target] message").
inline std::string message_of(const std::string& line) {
  auto close = line.find("] ");
  return close == std::string::npos ? line : line.substr(close + 2);
}

inline int count_open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

inline std::uint16_t local_port(int handle) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

inline int int_option(int handle, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(handle, level, name, &value, &length);
  return value;
}

// Users of a multicast group on the loopback device, from /proc/net/igmp (0 when absent).
inline int loopback_group_users(const char* group) {
  in_addr address{};
  ::inet_pton(AF_INET, group, &address);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", address.s_addr);
  std::ifstream igmp("/proc/net/igmp");
  bool on_lo = false;
  for (std::string line; std::getline(igmp, line);) {
    if (!line.empty() && line[0] != '\t') {
      on_lo = line.find("\tlo ") != std::string::npos || line.find("\tlo\t") != std::string::npos;
      continue;
    }
    std::istringstream fields(line);
    std::string g;
    int users = 0;
    fields >> g >> users;
    if (on_lo && g == hex) return users;
  }
  return 0;
}

// A plain socket on the test's side of the loopback. Multicast leaves only through
// 127.0.0.1 with a time-to-live of 0, so nothing it sends can leave the machine.
class Peer {
 public:
  explicit Peer(int family = AF_INET) : family_(family) {
    handle_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      in_addr loopback{};
      loopback.s_addr = htonl(INADDR_LOOPBACK);
      ::setsockopt(handle_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
      int ttl = 0;
      ::setsockopt(handle_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { ::close(handle_); }

  int handle() const { return handle_; }

  // Binds to an ephemeral port on 127.0.0.1 / ::1 and returns the port.
  std::uint16_t bind_loopback() {
    sockaddr_storage address{};
    socklen_t length;
    if (family_ == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    }
    if (::bind(handle_, reinterpret_cast<sockaddr*>(&address), length) != 0) return 0;
    return local_port(handle_);
  }

  // Sends to 127.0.0.1 / ::1, or to an IPv4 multicast group, at `port`.
  bool send_to(std::uint16_t port, const std::string& data, const char* ipv4 = "127.0.0.1") {
    if (family_ == AF_INET6) {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_addr = in6addr_loopback;
      to.sin6_port = htons(port);
      return ::sendto(handle_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(data.size());
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, ipv4, &to.sin_addr);
    to.sin_port = htons(port);
    return ::sendto(handle_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(data.size());
  }

 private:
  int family_;
  int handle_;
};

// Waits up to `timeout_ms` for `handle` to become readable.
inline bool wait_readable(int handle, int timeout_ms = 2000) {
  pollfd p{handle, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

// Receives one datagram from a plain socket, waiting at most `timeout_ms`.
inline std::optional<std::string> receive_within(int handle, int timeout_ms = 2000) {
  if (!wait_readable(handle, timeout_ms)) return std::nullopt;
  char buf[65536];
  ssize_t n = ::recv(handle, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace orl::udp::testing
