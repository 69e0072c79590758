// A simulated sensor: sends point-group datagrams to a unicast address or to a multicast group
// on the loopback interface. Traffic stays on this machine: multicast leaves through
// 127.0.0.1 with a TTL of 1.
//
//   sensor_sim (--to HOST:PORT | --multicast GROUP:PORT) --script FILE|-
//       one datagram per line: FRAME SEQ [type=N] [proto=MAJ.MIN.PATCH] [drop=N] [ts=SEC.NSEC]
//       [range=R] [vel=V]; or the words "empty" (zero-length datagram), "garbage" (bytes that
//       are no message) and "sleep MS".
//   sensor_sim (--to ... | --multicast ...) --stream [--frames N] [--groups-per-frame G]
//       [--rate GROUPS_PER_S] [--threads T] [--start-frame F] [--start-seq S] [--replay]
//       [--seconds S]
//       sends N frames of G groups with consecutive sequence numbers and prints
//       "sent N groups in S s". With --replay every datagram is the first one again (frame F,
//       sequence S): a stuck sender. --seconds stops sending after S seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/point_group_builder.h"

namespace {

struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool multicast = false;
};

bool parse_target(const std::string& text, bool multicast, Target& t) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  int port = std::atoi(text.c_str() + colon + 1);
  if (!host.empty() && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  t.multicast = multicast;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&t.addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    t.len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&t.addr);
  if (!multicast && inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    t.len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

int open_socket(const Target& t) {
  int fd = socket(t.addr.ss_family, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int sndbuf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (t.multicast) {
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    unsigned char ttl = 1, loop = 1;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  }
  return fd;
}

void send_bytes(int fd, const Target& t, const void* data, size_t size) {
  // A full socket buffer (ENOBUFS / EAGAIN) is retried a bounded number of times.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&t.addr), t.len) >= 0) return;
    if (errno != ENOBUFS && errno != EAGAIN) return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

int run_script(const Target& t, std::istream& in) {
  int fd = open_socket(t);
  if (fd < 0) return 1;
  std::string line;
  std::vector<uint8_t> buf;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    if (first == "sleep") {
      int ms = 0;
      words >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      continue;
    }
    if (first == "empty") {
      send_bytes(fd, t, "", 0);
      continue;
    }
    if (first == "garbage") {
      const char junk[] = "this is not a point group at all!";
      send_bytes(fd, t, junk, sizeof junk);
      continue;
    }
    orl::sim::GroupSpec spec;
    spec.frame_index = static_cast<uint32_t>(std::stoul(first));
    std::string seq;
    words >> seq;
    spec.sequence_number = static_cast<uint32_t>(std::stoul(seq));
    std::string kv;
    while (words >> kv) {
      auto eq = kv.find('=');
      std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
      if (key == "type") spec.message_type = static_cast<orl::MessageType>(std::stoi(value));
      if (key == "drop") spec.drop_reason = static_cast<uint16_t>(std::stoi(value));
      if (key == "range") spec.range = std::stof(value);
      if (key == "vel") spec.radial_vel = std::stof(value);
      if (key == "proto") {
        unsigned a = 0, b = 0, c = 0;
        std::sscanf(value.c_str(), "%u.%u.%u", &a, &b, &c);
        spec.proto_version.major = static_cast<uint8_t>(a);
        spec.proto_version.minor = static_cast<uint8_t>(b);
        spec.proto_version.patch = static_cast<uint8_t>(c);
      }
      if (key == "ts") {
        long long s = 0;
        long n = 0;
        std::sscanf(value.c_str(), "%lld.%ld", &s, &n);
        spec.timestamp_seconds = s;
        spec.timestamp_nanoseconds = static_cast<int32_t>(n);
      }
    }
    orl::sim::build_point_group_into(spec, buf);
    send_bytes(fd, t, buf.data(), buf.size());
  }
  close(fd);
  return 0;
}

struct StreamOptions {
  uint64_t frames = 10;
  uint32_t groups_per_frame = 720;
  double rate = 0;  // groups per second; 0: as fast as possible
  unsigned threads = 1;
  uint32_t start_frame = 0;
  uint32_t start_seq = 0;
  bool replay = false;   // every datagram is the first one again
  double seconds = 0;    // stop after this long; 0: no time limit
};

int run_stream(const Target& t, const StreamOptions& o) {
  const uint64_t total = o.frames * o.groups_per_frame;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> sent{0};
  const auto start = std::chrono::steady_clock::now();
  const auto stop = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(o.seconds));
  auto worker = [&] {
    int fd = open_socket(t);
    if (fd < 0) return;
    std::vector<uint8_t> buf;
    orl::sim::GroupSpec spec;
    while (true) {
      uint64_t i = next.fetch_add(1);
      if (i >= total) break;
      if (o.seconds > 0 && std::chrono::steady_clock::now() >= stop) break;
      if (o.rate > 0) {
        auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(i) / o.rate));
        std::this_thread::sleep_until(due);
      }
      if (o.replay && !buf.empty()) {
        send_bytes(fd, t, buf.data(), buf.size());
        sent.fetch_add(1);
        continue;
      }
      if (o.replay) i = 0;  // each thread builds the first datagram once, then repeats it
      spec.frame_index = o.start_frame + static_cast<uint32_t>(i / o.groups_per_frame);
      spec.group_in_frame = static_cast<uint32_t>(i % o.groups_per_frame);
      spec.sequence_number = o.start_seq + static_cast<uint32_t>(i);
      auto now = std::chrono::system_clock::now().time_since_epoch();
      spec.timestamp_seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
      spec.timestamp_nanoseconds = static_cast<int32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000);
      orl::sim::build_point_group_into(spec, buf);
      send_bytes(fd, t, buf.data(), buf.size());
      sent.fetch_add(1);
    }
    close(fd);
  };
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < o.threads; ++k) pool.emplace_back(worker);
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("sent %llu groups in %.3f s\n", static_cast<unsigned long long>(sent.load()), secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Target target;
  bool have_target = false, stream = false;
  std::string script;
  StreamOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--to") have_target = parse_target(next(), false, target);
    else if (a == "--multicast") have_target = parse_target(next(), true, target);
    else if (a == "--script") script = next();
    else if (a == "--stream") stream = true;
    else if (a == "--frames") o.frames = std::stoull(next());
    else if (a == "--groups-per-frame")
      o.groups_per_frame = static_cast<uint32_t>(std::stoul(next()));
    else if (a == "--rate") o.rate = std::stod(next());
    else if (a == "--threads") o.threads = static_cast<unsigned>(std::stoul(next()));
    else if (a == "--start-frame") o.start_frame = static_cast<uint32_t>(std::stoul(next()));
    else if (a == "--start-seq") o.start_seq = static_cast<uint32_t>(std::stoul(next()));
    else if (a == "--replay") o.replay = true;
    else if (a == "--seconds") o.seconds = std::stod(next());
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (!have_target || (script.empty() && !stream) || o.groups_per_frame == 0 || o.threads == 0) {
    std::fprintf(stderr, "usage: sensor_sim (--to HOST:PORT | --multicast GROUP:PORT) "
                         "(--script FILE|- | --stream [options])\n");
    return 2;
  }
  if (target.multicast) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target.addr);
    if (!IN_MULTICAST(ntohl(v4->sin_addr.s_addr))) {
      std::fprintf(stderr, "not a multicast group\n");
      return 2;
    }
  }
  if (stream) return run_stream(target, o);
  if (script == "-") return run_script(target, std::cin);
  std::ifstream in(script);
  if (!in) return 1;
  return run_script(target, in);
}
