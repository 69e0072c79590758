// Test helpers: point-group datagrams sent over loopback with a plain socket, and bounded
// polling of a client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crates/points_client/points_client.h"
#include "tools/sim/point_group_builder.h"

namespace orl::points::testing {

// A UDP socket that sends to 127.0.0.1:port, or to a multicast group through 127.0.0.1 with
// time-to-live 1.
class LoopbackSender {
 public:
  explicit LoopbackSender(std::uint16_t port, const char* group = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    ::inet_pton(AF_INET, group ? group : "127.0.0.1", &to_.sin_addr);
    if (group) {
      in_addr lo{};
      ::inet_pton(AF_INET, "127.0.0.1", &lo);
      ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
      unsigned char ttl = 1;
      ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
  }
  ~LoopbackSender() { ::close(fd_); }
  LoopbackSender(const LoopbackSender&) = delete;
  LoopbackSender& operator=(const LoopbackSender&) = delete;

  bool send(const std::vector<std::uint8_t>& bytes) const {
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                    sizeof to_) == static_cast<ssize_t>(bytes.size());
  }
  bool send_group(const sim::GroupSpec& spec) const { return send(sim::build_point_group(spec)); }
  bool send_group(std::uint32_t frame, std::uint32_t sequence) const {
    sim::GroupSpec spec;
    spec.frame_index = frame;
    spec.sequence_number = sequence;
    return send_group(spec);
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
};

// Polls `done` every millisecond until it holds or `limit` has passed. The limit only ends a
// wait for what never comes: it is generous, for sanitized builds on busy machines.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

inline bool wait_for_groups(const PointsClient& client, std::uint64_t groups) {
  return wait_until([&] { return client.drops_report().processed_point_groups >= groups; });
}

// Takes the next frame, waiting for it up to the limit.
inline bool take_frame(PointsClient& client, OrluneFrameWrapper& out,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return wait_until([&] { return client.try_update_latest(out); }, limit);
}

}  // namespace orl::points::testing
