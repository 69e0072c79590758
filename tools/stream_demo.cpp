// Streaming demo: a simulated sensor sends point groups to a multicast group on the loopback
// interface (out through 127.0.0.1, time-to-live 1, so nothing leaves this machine) and a points
// client receives them for a few seconds. Prints what it took each second and the drop summary.
//
//   stream_demo [--seconds S] [--group A.B.C.D] [--port P] [--rate GROUPS_PER_S]
//               [--groups-per-frame G] [--keep-all] [--no-spn]
//
// Without --port the demo takes a port the system finds free, so that it never meets another
// program's traffic.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/testing/free_port.h"
#include "crates/points_client/client_factory.h"
#include "logging_utils/logger.h"
#include "tools/sim/point_group_builder.h"

namespace {

// Runs a paced multicast sender on its own thread, while the main thread polls a points client for
// the latest frame, prints progress each second, and finally waits for the client to catch up
// before printing its drop counters. The Options that parse fills are read by both threads; the
// sensor thread only reads them, and the two atomics stop and sent link the threads. The client
// exists before the sensor starts, the sensor is joined before the final drain, and the client is
// reset before the runtime it was created from.
struct Options {
  double seconds = 3.0;
  std::string group = "239.255.0.1";
  std::uint16_t port = 0;  // 0: a free one
  // Rate and groups_per_frame are independent, so they set the frame rate together: 36,000 / 720
  // gives 50 frames per second, and with --groups-per-frame 360 the same rate gives 100.
  double rate = 36'000;  // point groups per second: 50 frames of 720 groups per second
  std::uint32_t groups_per_frame = 720;
  // Cleared by --keep-all and handed to the client as ClientOptions.filter_points.
  bool filter_points = true;
  bool disable_spn = false;
};

// Returns false on any unknown flag, or on a value flag given as the last argument: value() then
// yields nullptr, the condition fails and control falls to the final else.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Pre-increments i so the outer loop skips the argument consumed as a value.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--keep-all") {
      o.filter_points = false;
    } else if (a == "--no-spn") {
      o.disable_spn = true;
    } else if ((a == "--seconds") && (v = value())) {
      o.seconds = std::atof(v);
    } else if (a == "--group" && (v = value())) {
      o.group = v;
    } else if (a == "--port" && (v = value())) {
      o.port = static_cast<std::uint16_t>(std::atoi(v));
    } else if (a == "--rate" && (v = value())) {
      o.rate = std::atof(v);
    } else if (a == "--groups-per-frame" && (v = value())) {
      o.groups_per_frame = static_cast<std::uint32_t>(std::atoi(v));
    } else {
      return false;
    }
  }
  // atof and atoi give 0 for non-numeric text, so a value such as "--rate x" is rejected here.
  // Port is not checked because 0 means pick a free one.
  return o.seconds > 0 && o.rate > 0 && o.groups_per_frame > 0;
}

// The simulated sensor: paced point groups, consecutive sequence numbers, multicast through
// the loopback interface only.
void run_sensor(const Options& o, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& sent) {
  // On setup failure the thread returns with sent still 0, while main keeps polling until its time
  // is up.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  in_addr loopback{};
  ::inet_pton(AF_INET, "127.0.0.1", &loopback);
  const unsigned char ttl = 1;
  if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    std::fprintf(stderr, "sensor: cannot set up the loopback multicast socket\n");
    if (fd >= 0) ::close(fd);
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(o.port);
  ::inet_pton(AF_INET, o.group.c_str(), &to.sin_addr);

  std::vector<std::uint8_t> bytes;
  const auto start = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration<double>(1.0 / o.rate);
  for (std::uint32_t seq = 0; !stop.load(std::memory_order_relaxed); ++seq) {
    orl::sim::GroupSpec spec;
    // Example: seq 1440 with 720 groups per frame gives frame 2, group 0.
    spec.frame_index = seq / o.groups_per_frame;
    spec.group_in_frame = seq % o.groups_per_frame;
    spec.sequence_number = seq;
    // Wall-clock time is split into whole seconds plus the nanosecond remainder within that
    // second.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    spec.timestamp_seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    spec.timestamp_nanoseconds = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000);
    orl::sim::build_point_group_into(spec, bytes);
    // Only successful sends are counted, but seq advances either way, so a failed send leaves a
    // gap in the sequence numbers.
    if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) > 0) {
      sent.fetch_add(1, std::memory_order_relaxed);
    }
    // Each deadline is measured from start rather than from the last send, so a late wake-up does
    // not add drift. When the thread is behind, it skips the sleep and sends back to back until it
    // catches up. At 36,000 groups per second, group 99 is due about 2.78 ms after start.
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 period * (seq + 1.0));
    if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: stream_demo [--seconds S] [--group A.B.C.D] [--port P] "
                 "[--rate GROUPS_PER_S] [--groups-per-frame G] [--keep-all] [--no-spn]\n");
    return 2;
  }
  (void)orl::log::orlune_log_init();
  // The free port replaces 0 before either side uses it, so the client and the sensor share the
  // same port.
  if (o.port == 0) {
    try {
      o.port = orl::testing::free_udp_port("0.0.0.0");
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "Failed to find a free port: %s\n", e.what());
      return 1;
    }
  }

  auto runtime = orl::points::RuntimeWrapper::create();
  if (!runtime.ok()) {
    std::fprintf(stderr, "Failed to create runtime: %s\n", runtime.error().text().c_str());
    return 1;
  }
  orl::points::ClientOptions options;
  options.filter_points = o.filter_points;
  options.disable_spn = o.disable_spn;
  // The client listens on that port on every address and joins the group on the loopback
  // interface, matching the interface the sensor sends from.
  const std::string bind = "0.0.0.0:" + std::to_string(o.port);
  auto client = orl::points::create_client(
      *runtime.value(),
      orl::udp::UdpReceiverConfig::multicast(
          orl::udp::MulticastReceiverConfig::with_interface(bind, o.group, "127.0.0.1")),
      options);
  if (!client.ok()) {
    std::fprintf(stderr, "Failed to create client: %s\n", client.error().text().c_str());
    return 1;
  }
  std::printf("Receiving %s:%u on 127.0.0.1 for %.1f s (%.0f groups/s, %u groups per frame, "
              "%s, noise filter %s, %zu workers)\n",
              o.group.c_str(), static_cast<unsigned>(o.port), o.seconds, o.rate,
              o.groups_per_frame, o.filter_points ? "valid points only" : "all points",
              o.disable_spn ? "off" : "on", runtime.value()->workers());
  std::fflush(stdout);

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  // The references to o, stop and sent stay valid because the thread is joined below, before main
  // returns.
  std::thread sensor(run_sensor, std::cref(o), std::cref(stop), std::ref(sent));

  orl::OrluneFrameWrapper frame;
  std::uint64_t frames = 0, points = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(o.seconds));
  // The report time advances in fixed one-second steps from start, so a slow loop pass does not
  // shift later reports.
  auto next_report = start + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    // When nothing new has arrived, frame keeps the last frame taken, so a report may repeat it.
    // The 1 ms sleep keeps the loop from spinning.
    if (client.value()->try_update_latest(frame)) {
      ++frames;
      points += frame.points.size();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (std::chrono::steady_clock::now() >= next_report) {
      std::printf("  %llu frames taken, %llu points; last frame %u with %zu points (%s)\n",
                  static_cast<unsigned long long>(frames),
                  static_cast<unsigned long long>(points), frame.header.frame_index,
                  frame.points.size(), frame.header.device_id().c_str());
      std::fflush(stdout);
      next_report += std::chrono::seconds(1);
    }
  }
  stop = true;
  sensor.join();
  // Let the client handle what is still queued before reading its counters: until it has
  // handled every group sent, or a quarter of a second passes without one more (the rest were
  // lost on the way).
  std::uint64_t handled = client.value()->drops_report().processed_point_groups;
  auto last_progress = std::chrono::steady_clock::now();
  // After the join, sent no longer changes, so it is the final total to wait for.
  while (handled < sent.load() &&
         std::chrono::steady_clock::now() - last_progress < std::chrono::milliseconds(250)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t now_handled = client.value()->drops_report().processed_point_groups;
    if (now_handled != handled) {
      handled = now_handled;
      last_progress = std::chrono::steady_clock::now();
    }
  }

  // Read only after the drain, so groups still queued at the deadline are counted as processed
  // rather than lost.
  const auto report = client.value()->drops_report();
  std::printf("Sent %llu point groups; took %llu frames with %llu points\n",
              static_cast<unsigned long long>(sent.load()),
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(points));
  std::printf("Drop summary: frames taken %llu, replaced unread %llu (%.3f%%); point groups "
              "processed %llu, lost %llu (%.3f%%)\n",
              static_cast<unsigned long long>(report.processed_frames),
              static_cast<unsigned long long>(report.dropped_frames),
              report.dropped_frames_ratio * 100.0,
              static_cast<unsigned long long>(report.processed_point_groups),
              static_cast<unsigned long long>(report.dropped_point_groups),
              report.dropped_point_groups_ratio * 100.0);
  std::fflush(stdout);
  // The client's own summary goes to standard error as it shuts down.
  client.value().reset();
  // The runtime is reset last because the client was created from it.
  runtime.value().reset();
  return 0;
}
