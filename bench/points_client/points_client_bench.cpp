// Throughput, publish latency and memory of the points client under a simulated sensor.
//
// Sender threads send 1,976-byte point-group datagrams (frames of 720 groups, consecutive
// sequence numbers) to a multicast group through 127.0.0.1 with time-to-live 1; nothing leaves
// the machine. The client (noise filter on, valid points only) and, in the same run, a bare
// blocking recv loop on a second socket in the same group receive the same stream, so the two
// shares of sent groups can be set side by side. A taker thread polls the client every
// millisecond, as an application would.
//
//   points_client_bench rates   [--seconds S] [--threads T] [--rates R1,R2,...]   (0 = unpaced)
//   points_client_bench latency [--seconds S] [--rate R]
//       one sender thread; for each frame, the time from the kernel's arrival stamp of its
//       boundary datagram (and of the next datagram, which makes the client publish it) to a
//       busy-polling taker finding it in the slot (percentiles)
//   points_client_bench soak    [--seconds S] [--rate R] [--threads T]
//       resident memory every ten seconds over a long run
//   points_client_bench assembler [--seconds S]
//       the receiver task's work per datagram without a socket: decode, count, noise filter,
//       assemble and publish, on one thread
//
// "seq gaps" counts what the client logged as lost point groups: with several sender threads
// the sequence numbers leave in a slightly shuffled order, so it overstates real loss.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/free_port.h"
#include "crates/points_client/client_factory.h"
#include "tools/sim/point_group_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kGroupsPerFrame = 720;
constexpr const char* kGroup = "239.255.73.1";

struct Args {
  std::string mode = "rates";
  double seconds = 3;
  int threads = 4;
  double rate = 100'000;
  std::vector<double> rates = {25'000, 50'000, 100'000, 200'000, 400'000, 800'000, 0};
};

// A datagram template whose frame index and sequence number are patched in place for each
// send (no encoding on the send path).
struct Template {
  std::vector<std::uint8_t> bytes;
  std::size_t frame_at = 0;
  std::size_t sequence_at = 0;

  static Template make() {
    orl::sim::GroupSpec spec;
    spec.frame_index = 0x5A5A1234;
    spec.sequence_number = 0x3C3C5678;
    Template t;
    t.bytes = orl::sim::build_point_group(spec);
    auto find = [&](std::uint32_t v) {
      for (std::size_t i = 0; i + 4 <= t.bytes.size(); ++i) {
        std::uint32_t x;
        std::memcpy(&x, &t.bytes[i], 4);
        if (x == v) return i;
      }
      std::fprintf(stderr, "template: value not found\n");
      std::exit(1);
    };
    t.frame_at = find(spec.frame_index);
    t.sequence_at = find(spec.sequence_number);
    return t;
  }
  void patch(std::vector<std::uint8_t>& out, std::uint32_t sequence) const {
    const std::uint32_t frame = sequence / kGroupsPerFrame;
    std::memcpy(&out[frame_at], &frame, 4);
    std::memcpy(&out[sequence_at], &sequence, 4);
  }
};

int multicast_sender() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  in_addr lo{};
  ::inet_pton(AF_INET, "127.0.0.1", &lo);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
  const unsigned char ttl = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  return fd;
}

sockaddr_in group_address(std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, kGroup, &to.sin_addr);
  return to;
}

// A socket bound to `port` and joined to the group on 127.0.0.1, with the receive buffer the
// client asks for; other members of the group may share the port.
int group_member(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  int size = 2 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in bind_to{};
  bind_to.sin_family = AF_INET;
  bind_to.sin_port = htons(port);
  ::bind(fd, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to);
  ip_mreq request{};
  ::inet_pton(AF_INET, kGroup, &request.imr_multiaddr);
  ::inet_pton(AF_INET, "127.0.0.1", &request.imr_interface);
  ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
  return fd;
}

// The bare comparison: a blocking recv loop on its own socket in the group, with the same
// receive buffer the client asks for.
class BareReceiver {
 public:
  explicit BareReceiver(std::uint16_t port) {
    fd_ = group_member(port);
    timeval timeout{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(65507);
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::recv(fd_, buffer.data(), buffer.size(), 0) >= 0) {
          received_.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  ~BareReceiver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint64_t received() const { return received_.load(); }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> received_{0};
  std::thread thread_;
};

struct Client {
  std::unique_ptr<orl::points::RuntimeWrapper> runtime;
  std::unique_ptr<orl::points::PointsClient> client;
  Client() = default;
  Client(Client&&) = default;
  ~Client() {
    client.reset();
    runtime.reset();
  }
};

Client make_client(std::uint16_t port) {
  Client c;
  auto runtime = orl::points::RuntimeWrapper::create();
  if (!runtime.ok()) {
    std::fprintf(stderr, "runtime: %s\n", runtime.error().text().c_str());
    std::exit(1);
  }
  c.runtime = std::move(runtime).value();
  orl::points::ClientOptions options;  // noise filter on, valid points only
  auto client = orl::points::create_client(
      *c.runtime,
      orl::udp::UdpReceiverConfig::multicast(orl::udp::MulticastReceiverConfig::with_interface(
          "0.0.0.0:" + std::to_string(port), kGroup, "127.0.0.1")),
      options);
  if (!client.ok()) {
    std::fprintf(stderr, "client: %s\n", client.error().text().c_str());
    std::exit(1);
  }
  c.client = std::move(client).value();
  return c;
}

// Sends groups with consecutive sequence numbers (shared by all threads) for `seconds`, paced
// to `rate` groups per second in one-millisecond steps (0: as fast as possible). Returns the
// number sent. `on_send` sees every sequence number right after its datagram went out.
template <typename OnSend>
std::uint64_t send_stream(std::uint16_t port, int threads, double rate, double seconds,
                          OnSend on_send) {
  const Template tmpl = Template::make();
  std::atomic<std::uint32_t> next{0};
  std::atomic<std::uint64_t> sent{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      (void)t;
      const int fd = multicast_sender();
      const sockaddr_in to = group_address(port);
      std::vector<std::uint8_t> bytes = tmpl.bytes;
      const double per_thread = rate / threads;
      std::uint64_t mine = 0;
      for (;;) {
        const auto now = Clock::now();
        if (now >= end) break;
        std::uint64_t due = ~std::uint64_t{0};
        if (rate > 0) {
          due = static_cast<std::uint64_t>(
              per_thread * std::chrono::duration<double>(now - start).count());
        }
        int burst = 0;
        while (mine < due && burst < 64) {
          const std::uint32_t seq = next.fetch_add(1, std::memory_order_relaxed);
          tmpl.patch(bytes, seq);
          if (::sendto(fd, bytes.data(), bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) {
            sent.fetch_add(1, std::memory_order_relaxed);
            on_send(seq);
          }
          ++mine;
          ++burst;
        }
        if (rate > 0 && mine >= due) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      ::close(fd);
    });
  }
  for (auto& s : senders) s.join();
  return sent.load();
}

// Takes frames every millisecond until stopped.
class Taker {
 public:
  explicit Taker(orl::points::PointsClient& client) : client_(client) {
    thread_ = std::thread([this] {
      orl::OrluneFrameWrapper frame;
      while (!stop_.load()) {
        if (client_.try_update_latest(frame)) points_ += frame.points.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Taker() {
    stop_ = true;
    thread_.join();
  }
  std::uint64_t points() const { return points_; }

 private:
  orl::points::PointsClient& client_;
  std::atomic<bool> stop_{false};
  std::uint64_t points_ = 0;
  std::thread thread_;
};

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void run_rates(const Args& a) {
  std::printf("%-10s %12s %12s %10s %12s %10s %12s %12s\n", "rate/s", "sent", "client",
              "client %", "bare", "bare %", "frames", "seq gaps");
  for (double rate : a.rates) {
    const std::uint16_t port = orl::testing::free_udp_port("0.0.0.0");
    Client c = make_client(port);
    BareReceiver bare(port);
    Taker taker(*c.client);
    const auto start = Clock::now();
    const std::uint64_t sent = send_stream(port, a.threads, rate, a.seconds, [](std::uint32_t) {});
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let both drain
    const auto report = c.client->drops_report();
    const std::uint64_t bare_count = bare.received();
    char label[32];
    if (rate > 0) {
      std::snprintf(label, sizeof label, "%.0f", rate);
    } else {
      std::snprintf(label, sizeof label, "max(%.0f)", static_cast<double>(sent) / elapsed);
    }
    std::printf("%-10s %12llu %12llu %9.2f%% %12llu %9.2f%% %12llu %12llu\n", label,
                static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(report.processed_point_groups),
                100.0 * static_cast<double>(report.processed_point_groups) / sent,
                static_cast<unsigned long long>(bare_count), 100.0 * bare_count / sent,
                static_cast<unsigned long long>(report.processed_frames + report.dropped_frames),
                static_cast<unsigned long long>(report.dropped_point_groups));
    std::fflush(stdout);
  }
}

// Kernel arrival times of the datagrams that end a frame, seen by a socket of its own in the
// group: SO_TIMESTAMPNS stamps a datagram when the kernel takes it in (for loopback, when the
// send hands it to the receive path), so the stamp does not depend on when this thread gets to
// read it. For frame k it keeps the arrival of the boundary datagram (the first group of frame
// k+1) and of the datagram after it, whose decoding makes the client publish frame k (the
// noise filter gives every group out one datagram late). Times are steady-clock nanoseconds.
// Being a second member of the group, it makes every send deliver two copies, as the bare
// receiver does in the rates mode.
class ArrivalObserver {
 public:
  ArrivalObserver(std::uint16_t port, std::size_t frames, std::size_t sequence_at)
      : boundary_(frames), publishing_(frames), sequence_at_(sequence_at) {
    fd_ = group_member(port);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    // The kernel stamps with the wall clock; the offset to the steady clock is taken once (the
    // run is short enough for the two not to drift apart measurably).
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t steady = Clock::now().time_since_epoch().count();
    wall_minus_steady_ = wall.tv_sec * 1'000'000'000LL + wall.tv_nsec - steady;
    thread_ = std::thread([this] { run(); });
  }
  ~ArrivalObserver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // Zero when not seen.
  std::int64_t boundary(std::size_t k) const { return boundary_[k]; }
  std::int64_t publishing(std::size_t k) const { return publishing_[k]; }
  std::uint64_t unstamped() const { return unstamped_; }

 private:
  void run() {
    std::vector<std::uint8_t> buffer(65507);
    alignas(cmsghdr) char control[256];
    while (!stop_.load(std::memory_order_relaxed)) {
      iovec iov{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      // Read in rounds, without blocking: a blocked reader would have to be woken for every
      // datagram, and those wake-ups would be paid by the sender and compete with the client.
      const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
      if (n < 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      if (n < static_cast<ssize_t>(sequence_at_ + 4)) continue;
      std::int64_t stamp = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          stamp = ts.tv_sec * 1'000'000'000LL + ts.tv_nsec - wall_minus_steady_;
        }
      }
      if (stamp == 0) {
        ++unstamped_;
        continue;
      }
      std::uint32_t sequence;
      std::memcpy(&sequence, &buffer[sequence_at_], 4);
      const std::uint32_t frame = sequence / kGroupsPerFrame;
      const std::uint32_t position = sequence % kGroupsPerFrame;
      if (frame == 0 || position > 1 || frame - 1 >= boundary_.size()) continue;
      (position == 0 ? boundary_ : publishing_)[frame - 1] = stamp;
    }
  }

  int fd_ = -1;
  std::vector<std::int64_t> boundary_;
  std::vector<std::int64_t> publishing_;
  std::size_t sequence_at_;
  std::int64_t wall_minus_steady_ = 0;
  std::uint64_t unstamped_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Percentiles {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  void print(const char* what) {
    std::sort(values.begin(), values.end());
    auto pct = [&](double p) {
      return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
    };
    if (values.empty()) {
      std::printf("  %s: no frames\n", what);
      return;
    }
    std::printf("  %s: %zu frames, p50 %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n", what,
                values.size(), pct(0.5), pct(0.9), pct(0.99), values.back());
  }
};

void run_latency(const Args& a) {
  const std::uint16_t port = orl::testing::free_udp_port("0.0.0.0");
  Client c = make_client(port);
  // Frame k is published when the client decodes the second group of frame k+1 (the noise
  // filter holds every group back by one). Indexed by k.
  const std::size_t max_frames =
      static_cast<std::size_t>(a.rate * a.seconds / kGroupsPerFrame) + 16;
  ArrivalObserver arrivals(port, max_frames, Template::make().sequence_at);
  std::vector<std::atomic<std::int64_t>> boundary_sent(max_frames);
  std::vector<std::int64_t> in_slot(max_frames, 0);
  std::atomic<bool> stop{false};
  std::thread taker([&] {
    orl::OrluneFrameWrapper frame;
    while (!stop.load(std::memory_order_relaxed)) {
      // Taken before the call: the copy out of the slot is not part of the latency.
      const std::int64_t before = Clock::now().time_since_epoch().count();
      if (!c.client->try_update_latest(frame)) {
        std::this_thread::yield();
        continue;
      }
      const std::size_t k = frame.header.frame_index;
      if (k < max_frames) in_slot[k] = before;
    }
  });
  const std::uint64_t sent = send_stream(port, 1, a.rate, a.seconds, [&](std::uint32_t seq) {
    if (seq % kGroupsPerFrame == 1 && seq / kGroupsPerFrame >= 1) {
      const std::size_t k = seq / kGroupsPerFrame - 1;
      if (k < max_frames) boundary_sent[k].store(Clock::now().time_since_epoch().count());
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  taker.join();
  Percentiles from_send, from_publishing, from_boundary, hold_back;
  for (std::size_t k = 0; k < max_frames; ++k) {
    const std::int64_t seen = in_slot[k];
    if (seen == 0) continue;
    const std::int64_t sent_at = boundary_sent[k].load();
    if (sent_at != 0 && seen >= sent_at) from_send.add((seen - sent_at) / 1000.0);
    const std::int64_t publishing = arrivals.publishing(k);
    const std::int64_t boundary = arrivals.boundary(k);
    if (publishing != 0) from_publishing.add((seen - publishing) / 1000.0);
    if (boundary != 0) from_boundary.add((seen - boundary) / 1000.0);
    if (publishing != 0 && boundary != 0) hold_back.add((publishing - boundary) / 1000.0);
  }
  std::printf("latency: %llu groups sent at %.0f/s; frame in slot (busy-polling taker) after\n",
              static_cast<unsigned long long>(sent), a.rate);
  from_boundary.print("arrival of its boundary datagram (first group of the next frame)");
  from_publishing.print("arrival of the datagram after it, which makes the client publish");
  hold_back.print("(gap between those two arrivals: the noise filter's hold-back)");
  from_send.print("sendto() of the publishing datagram returning (earlier measure)");
  if (arrivals.unstamped() != 0) {
    std::printf("  (%llu datagrams came without an arrival stamp)\n",
                static_cast<unsigned long long>(arrivals.unstamped()));
  }
}

void run_soak(const Args& a) {
  const std::uint16_t port = orl::testing::free_udp_port("0.0.0.0");
  const long before_client = rss_kib();
  Client c = make_client(port);
  Taker taker(*c.client);
  std::atomic<bool> done{false};
  std::thread monitor([&] {
    const auto start = Clock::now();
    auto next = start + std::chrono::seconds(10);
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (Clock::now() < next) continue;
      next += std::chrono::seconds(10);
      const auto r = c.client->drops_report();
      std::printf("  t=%3.0f s  rss %ld KiB  groups %llu  frames taken %llu  replaced %llu\n",
                  std::chrono::duration<double>(Clock::now() - start).count(), rss_kib(),
                  static_cast<unsigned long long>(r.processed_point_groups),
                  static_cast<unsigned long long>(r.processed_frames),
                  static_cast<unsigned long long>(r.dropped_frames));
      std::fflush(stdout);
    }
  });
  std::printf("soak: %.0f groups/s from %d threads for %.0f s; rss before client %ld KiB, after "
              "%ld KiB\n",
              a.rate, a.threads, a.seconds, before_client, rss_kib());
  std::fflush(stdout);
  const std::uint64_t sent = send_stream(port, a.threads, a.rate, a.seconds, [](std::uint32_t) {});
  done = true;
  monitor.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto r = c.client->drops_report();
  std::printf("soak: sent %llu, processed %llu (%.2f%%), rss at end %ld KiB\n",
              static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(r.processed_point_groups),
              100.0 * static_cast<double>(r.processed_point_groups) / sent, rss_kib());
}

void run_assembler(const Args& a) {
  auto shared = std::make_shared<orl::points::SharedFrameState>();
  orl::points::FrameAssembler assembler(orl::points::make_processor(false),
                                        orl::points::AssemblerOptions{true, false}, shared,
                                        nullptr);
  const Template tmpl = Template::make();
  std::vector<std::uint8_t> bytes = tmpl.bytes;
  orl::OrluneFrameWrapper frame;
  std::uint64_t taken_points = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(a.seconds));
  std::uint32_t seq = 0;
  while (Clock::now() < end) {
    for (int i = 0; i < 1000; ++i, ++seq) {
      tmpl.patch(bytes, seq);
      assembler.handle_datagram(bytes);
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  (void)taken_points;
  (void)frame;
  std::printf("assembler: %u groups in %.2f s: %.0f groups/s, %.0f ns per group; %llu frames "
              "published\n",
              seq, elapsed, seq / elapsed, 1e9 * elapsed / seq,
              static_cast<unsigned long long>(seq / kGroupsPerFrame));
}

std::vector<double> parse_list(const char* text) {
  std::vector<double> out;
  std::string s = text;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    out.push_back(std::atof(s.substr(start, comma - start).c_str()));
    start = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  int i = 1;
  if (i < argc && argv[i][0] != '-') a.mode = argv[i++];
  for (; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--seconds") a.seconds = std::atof(argv[i + 1]);
    if (k == "--threads") a.threads = std::max(1, std::atoi(argv[i + 1]));
    if (k == "--rate") a.rate = std::atof(argv[i + 1]);
    if (k == "--rates") a.rates = parse_list(argv[i + 1]);
  }
  if (a.mode == "rates") {
    run_rates(a);
  } else if (a.mode == "latency") {
    run_latency(a);
  } else if (a.mode == "assembler") {
    run_assembler(a);
  } else if (a.mode == "soak") {
    run_soak(a);
  } else {
    std::fprintf(stderr, "usage: points_client_bench [rates|latency|soak] [--seconds S] "
                         "[--threads T] [--rate R] [--rates R1,R2,...]\n");
    return 2;
  }
  return 0;
}
