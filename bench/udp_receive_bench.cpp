// Receive throughput of the asynchronous receive path against a bare recvfrom loop.
//
// Each round, several sender threads blast a burst of 1,976-byte datagrams at a loopback socket
// as fast as they can, and one receiver drains it:
//   bare       a blocking recvfrom loop on the caller's thread
//   coroutine  UdpReceiver::receive_into_async in a coroutine on an io_context with worker threads
//   drain      async_wait_readable, then try_receive until the socket would block
// A receiver's rate is the datagrams it got divided by the time from the burst's start to its
// last datagram; what the senders outran is reported as loss. Everything stays on 127.0.0.1.
//
//   udp_receive_bench [rounds=5] [senders=4] [datagrams per sender=50000] [workers=4]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "crates/udp_base/udp_receiver.h"

namespace {

using Clock = std::chrono::steady_clock;
using orl::udp::UdpReceiver;
using orl::udp::UdpReceiverConfig;

constexpr std::size_t kDatagramBytes = 1976;
constexpr auto kIdle = std::chrono::milliseconds(200);

struct Settings {
  int rounds = 5;
  int senders = 4;
  int per_sender = 50000;
  int workers = 4;
};

struct Outcome {
  std::uint64_t received = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(received) / seconds : 0; }
};

std::uint16_t port_of(int handle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The same socket set-up for every path: a loopback receiver with a 2 MiB kernel queue.
UdpReceiver make_receiver() {
  auto receiver = UdpReceiver::create(UdpReceiverConfig::unicast("127.0.0.1:0"));
  if (!receiver.ok()) {
    std::fprintf(stderr, "receiver: %s\n", receiver.error().text().c_str());
    std::exit(1);
  }
  int size = orl::udp::kMinReceiveBufferBytes;
  ::setsockopt(receiver->native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return std::move(receiver).value();
}

// Starts the sender threads; returns them and the burst's start time.
std::vector<std::thread> start_burst(const Settings& s, std::uint16_t port,
                                     Clock::time_point* start) {
  std::vector<std::thread> senders;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < s.senders; ++i) {
    senders.emplace_back([&s, port, &ready, &go] {
      int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
      std::vector<std::uint8_t> payload(kDatagramBytes, 0x5A);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < s.per_sender; ++n) {
        ::sendto(handle, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
      }
      ::close(handle);
    });
  }
  while (ready.load() < s.senders) std::this_thread::yield();
  *start = Clock::now();
  go.store(true);
  return senders;
}

Outcome run_bare(const Settings& s) {
  UdpReceiver receiver = make_receiver();
  const int handle = receiver.native_handle();
  timeval timeout{0, static_cast<suseconds_t>(
                         std::chrono::duration_cast<std::chrono::microseconds>(kIdle).count())};
  ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::vector<std::uint8_t> buffer(orl::udp::kMaxDatagramBytes);
  Clock::time_point start, last;
  auto senders = start_burst(s, port_of(handle), &start);
  Outcome outcome;
  for (;;) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    ssize_t n = ::recvfrom(handle, buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) break;  // idle: the burst is over
    ++outcome.received;
    last = Clock::now();
  }
  for (auto& t : senders) t.join();
  outcome.seconds = std::chrono::duration<double>(last - start).count();
  return outcome;
}

// Runs an asynchronous receive path on `workers` threads until the socket has been idle for a
// while after the burst.
Outcome run_async(const Settings& s,
                  const std::function<void(asio::io_context&, UdpReceiver&,
                                           std::atomic<std::uint64_t>&,
                                           std::atomic<Clock::rep>&)>& spawn) {
  asio::io_context io;
  Outcome outcome;
  std::atomic<std::uint64_t> received{0};
  std::atomic<Clock::rep> last{0};
  {
    UdpReceiver receiver = make_receiver();
    if (!receiver.convert_to_async(io).ok()) std::exit(1);
    spawn(io, receiver, received, last);
    std::vector<std::thread> workers;
    for (int i = 0; i < s.workers; ++i) workers.emplace_back([&io] { io.run(); });
    Clock::time_point start;
    auto senders = start_burst(s, port_of(receiver.native_handle()), &start);
    for (auto& t : senders) t.join();
    std::uint64_t seen = ~0ull;
    while (received.load() != seen) {  // wait until the receiver has gone idle
      seen = received.load();
      std::this_thread::sleep_for(kIdle);
    }
    io.stop();
    for (auto& t : workers) t.join();
    outcome.received = received.load();
    outcome.seconds =
        std::chrono::duration<double>(Clock::time_point(Clock::duration(last.load())) - start)
            .count();
  }  // the receiver goes before its io_context
  return outcome;
}

Outcome run_coroutine(const Settings& s) {
  return run_async(s, [](asio::io_context& io, UdpReceiver& receiver,
                         std::atomic<std::uint64_t>& received, std::atomic<Clock::rep>& last) {
    asio::co_spawn(
        io,
        [&receiver, &received, &last]() -> asio::awaitable<void> {
          std::vector<std::uint8_t> buffer(orl::udp::kMaxDatagramBytes);
          for (;;) {
            auto n = co_await receiver.receive_into_async(buffer);
            if (!n.ok()) co_return;
            received.fetch_add(1, std::memory_order_relaxed);
            last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
          }
        },
        asio::detached);
  });
}

// The handler chain: wait until readable, drain, wait again.
struct Drain {
  UdpReceiver& receiver;
  std::atomic<std::uint64_t>& received;
  std::atomic<Clock::rep>& last;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(orl::udp::kMaxDatagramBytes);

  void wait() {
    receiver.async_wait_readable([this](std::error_code ec) {
      if (ec) return;
      for (;;) {
        auto n = receiver.try_receive(buffer);
        if (!n.ok() || !n->has_value()) break;
        received.fetch_add(1, std::memory_order_relaxed);
        last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      }
      wait();
    });
  }
};

Outcome run_drain(const Settings& s) {
  std::unique_ptr<Drain> drain;
  auto outcome = run_async(s, [&drain](asio::io_context&, UdpReceiver& receiver,
                                       std::atomic<std::uint64_t>& received,
                                       std::atomic<Clock::rep>& last) {
    drain.reset(new Drain{receiver, received, last});
    drain->wait();
  });
  return outcome;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (argc > 1) s.rounds = std::atoi(argv[1]);
  if (argc > 2) s.senders = std::atoi(argv[2]);
  if (argc > 3) s.per_sender = std::atoi(argv[3]);
  if (argc > 4) s.workers = std::atoi(argv[4]);
  const double sent = static_cast<double>(s.senders) * s.per_sender;
  std::printf("%d rounds, %d senders x %d datagrams of %zu bytes, %d worker threads\n", s.rounds,
              s.senders, s.per_sender, kDatagramBytes, s.workers);

  struct Path {
    const char* name;
    Outcome (*run)(const Settings&);
    std::vector<double> rates, losses;
  };
  Path paths[] = {{"bare recvfrom", run_bare, {}, {}},
                  {"async coroutine", run_coroutine, {}, {}},
                  {"async wait+drain", run_drain, {}, {}}};
  for (int round = 0; round < s.rounds; ++round) {
    for (auto& path : paths) {
      Outcome o = path.run(s);
      path.rates.push_back(o.rate());
      path.losses.push_back(100.0 * (1.0 - static_cast<double>(o.received) / sent));
    }
  }
  const double bare = median(paths[0].rates);
  for (const auto& path : paths) {
    const double rate = median(path.rates);
    std::printf("%-18s %12.0f datagrams/s  (median of %d)  loss %5.1f%%  %5.1f%% of bare\n",
                path.name, rate, s.rounds, median(path.losses), 100.0 * rate / bare);
  }
  return 0;
}
