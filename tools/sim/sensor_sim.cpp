// A simulated sensor: sends point-group datagrams to a unicast address or to a multicast group
// on the loopback interface. Traffic stays on this machine: multicast leaves through
// 127.0.0.1 with a TTL of 1. `sensor_sim --help` prints the usage (kUsage below); a bad
// argument prints what was wrong and the usage, and exits with 2. A run that could not do all
// it was asked (a send failed, the script could not be read) says so and exits with 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/os_handle.h"
#include "base/saturating_clock.h"
#include "tools/sim/point_group_builder.h"

namespace {

using Clock = orl::SteadyClock;
using orl::saturating_add;
using Socket = orl::UniqueSocket;

// More sending threads than this only contend for the same cores and the same loopback, and
// each holds a socket.
constexpr unsigned kMaxThreads = 256;

constexpr char kUsage[] =
    "usage: sensor_sim (--to HOST:PORT | --multicast GROUP:PORT) (--script FILE|- | --stream "
    "[options])\n"
    "\n"
    "  --to HOST:PORT          send unicast to an IPv4 or IPv6 address\n"
    "  --multicast GROUP:PORT  send to an IPv4 multicast group, out through 127.0.0.1, TTL 1\n"
    "\n"
    "  --script FILE|-         one datagram per line of FILE (- reads standard input):\n"
    "                            FRAME SEQ [type=N] [proto=MAJ.MIN.PATCH] [drop=N]\n"
    "                            [ts=SEC.NSEC] [range=R] [vel=V]\n"
    "                          or the words \"empty\" (a zero-length datagram), \"garbage\"\n"
    "                          (bytes that are no message) and \"sleep MS\"; # begins a comment\n"
    "\n"
    "  --stream                send N frames of G groups with consecutive sequence numbers and\n"
    "                          print \"sent K groups in S s\", K the groups that went; options:\n"
    "    --frames N            frames to send (default 10)\n"
    "    --groups-per-frame G  point groups per frame, above 0 (default 720)\n"
    "    --rate R              groups per second (default 0: as fast as possible)\n"
    "    --threads T           sending threads, 1 to 256 (default 1)\n"
    "    --start-frame F       index of the first frame (default 0)\n"
    "    --start-seq S         sequence number of the first group (default 0)\n"
    "    --replay              every datagram is the first one again: a stuck sender\n"
    "    --seconds S           stop sending after S seconds, also in the midst of a wait for\n"
    "                          --rate (default 0: no time limit)\n"
    "\n"
    "  --help                  print this text and exit\n"
    "\n"
    "exit status: 0 when every datagram was sent; 1 when a send failed (standard error says\n"
    "why and how many) or the script or a socket could not be had; 2 for a bad argument or\n"
    "script line\n";

// "from MIN to MAX", for messages.
template <typename T>
std::string range_text(T min, T max) {
  std::ostringstream text;
  text << "from " << min << " to " << max;
  return text.str();
}

// A number read from the command line or a script: its value when the text is one within the
// range asked for; else whether it is a number of the right kind outside that range (too large
// for its type included) or no such number at all, which call for different messages.
template <typename T>
struct Number {
  std::optional<T> value;
  bool out_of_range = false;
  T min{}, max{};  // the range asked for

  std::string range() const { return range_text(min, max); }
};

// `text` as a whole number of type T from `min` to `max`: decimal digits only.
template <typename T>
Number<T> parse_whole(const std::string& text, T min = 0,
                      T max = std::numeric_limits<T>::max()) {
  Number<T> number{std::nullopt, false, min, max};
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ptr != end) return number;
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && (value < min || value > max))) {
    number.out_of_range = true;
  } else if (ec == std::errc()) {
    number.value = value;
  }
  return number;
}

// `text` as a decimal number from `min` to `max`, all of it. A number too close to 0 for a
// double is the double nearest to 0 on its side, never 0 itself: a rate or a time limit of 0
// means none. One too large for a double is out of range; "inf" and "nan" are no numbers.
Number<double> parse_real(const std::string& text, double min, double max) {
  Number<double> number{std::nullopt, false, min, max};
  if (text.empty()) return number;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return number;
  if (errno == ERANGE && std::isinf(value)) {
    number.out_of_range = true;
    return number;
  }
  if (!std::isfinite(value)) return number;
  if (errno == ERANGE && value == 0) {
    value = std::copysign(std::numeric_limits<double>::denorm_min(), value);
  }
  if (value < min || value > max) {
    number.out_of_range = true;
    return number;
  }
  number.value = value;
  return number;
}

// `seconds` (at least 0) on the monotonic clock, saturated (see base/saturating_clock.h).
Clock::duration saturated_duration(double seconds) {
  return orl::saturating_duration_ns(std::round(seconds * 1e9));  // may be infinite
}

struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool multicast = false;
  std::string text;  // as given on the command line, for messages
};

enum class TargetText { kOk, kNotAnAddress, kPortOutOfRange };

TargetText parse_target(const std::string& text, bool multicast, Target& t) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return TargetText::kNotAnAddress;
  std::string host = text.substr(0, colon);
  const auto port = parse_whole<uint16_t>(text.substr(colon + 1));
  if (port.out_of_range) return TargetText::kPortOutOfRange;
  if (!port.value) return TargetText::kNotAnAddress;
  if (!host.empty() && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  t.multicast = multicast;
  t.text = text;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&t.addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(*port.value);
    t.len = sizeof(sockaddr_in);
    return TargetText::kOk;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&t.addr);
  if (!multicast && inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port.value);
    t.len = sizeof(sockaddr_in6);
    return TargetText::kOk;
  }
  return TargetText::kNotAnAddress;
}

bool is_multicast(const Target& t) {
  if (t.addr.ss_family == AF_INET6) {
    return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6*>(&t.addr)->sin6_addr);
  }
  return IN_MULTICAST(ntohl(reinterpret_cast<const sockaddr_in*>(&t.addr)->sin_addr.s_addr));
}

// A datagram socket for `t`, or none with what went wrong in `error`. A multicast socket that
// cannot be held to 127.0.0.1 and a TTL of 1 is closed unused: its datagrams could leave this
// machine.
Socket open_socket(const Target& t, std::string& error) {
  Socket socket_owner(socket(t.addr.ss_family, SOCK_DGRAM, 0));
  const int fd = socket_owner.get();
  if (fd < 0) {
    error = std::string("cannot open a socket: ") + std::strerror(errno);
    return Socket();
  }
  // A larger send buffer only makes a full buffer rarer; the system may cap it, which is fine.
  int sndbuf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (t.multicast) {
    in_addr lo{};
    inet_pton(AF_INET, "127.0.0.1", &lo);
    unsigned char ttl = 1, loop = 1;
    struct Option {
      int name;
      const void* value;
      socklen_t size;
      const char* what;
    };
    const Option options[] = {
        {IP_MULTICAST_IF, &lo, sizeof lo, "send multicast through 127.0.0.1"},
        {IP_MULTICAST_TTL, &ttl, sizeof ttl, "set the multicast TTL to 1"},
        {IP_MULTICAST_LOOP, &loop, sizeof loop, "loop multicast back to this machine"},
    };
    for (const auto& option : options) {
      if (setsockopt(fd, IPPROTO_IP, option.name, option.value, option.size) != 0) {
        error = std::string("cannot ") + option.what + ": " + std::strerror(errno);
        return Socket();
      }
    }
  }
  return socket_owner;
}

// Sends one datagram: 0 once it went, else the error that kept it from going. A full socket
// buffer (ENOBUFS / EAGAIN) is retried a bounded number of times, and so is a send that a
// signal interrupted (EINTR). ECONNREFUSED tells of an earlier datagram that found no
// listener, which is normal for a sensor: the call that reports it sends nothing, so the
// datagram is sent again, and is no failure if it only ever meets that. (The sockets here are
// not connected, and Linux tells only connected ones; the case is handled all the same.)
int send_datagram(int fd, const Target& t, const void* data, size_t size) {
  int error = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&t.addr), t.len) >= 0) {
      return 0;
    }
    error = errno;
    if (error == ECONNREFUSED || error == EINTR) continue;
    if (error != ENOBUFS && error != EAGAIN) return error;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return error == ECONNREFUSED ? 0 : error;
}

// Datagrams sent and sends that failed, over all sending threads. The first failure is said
// on standard error as it happens, so that a long run to a bad address is not silent until
// its end; report() gives the count at the end.
class SendTally {
 public:
  explicit SendTally(const Target& t) : target_(t) {}

  void count(int error) {
    if (error == 0) {
      sent_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (failed_.fetch_add(1, std::memory_order_relaxed) == 0) {
      std::fprintf(stderr, "sensor_sim: sending to %s failed: %s\n", target_.text.c_str(),
                   std::strerror(error));
    }
  }

  uint64_t sent() const { return sent_.load(); }

  // Says how many sends failed, if any did: 1 then, else 0.
  int report() const {
    const uint64_t failed = failed_.load();
    if (failed == 0) return 0;
    std::fprintf(stderr, "sensor_sim: %llu of %llu sends to %s failed\n",
                 static_cast<unsigned long long>(failed),
                 static_cast<unsigned long long>(failed + sent_.load()), target_.text.c_str());
    return 1;
  }

 private:
  const Target& target_;
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> failed_{0};
};

// Sends the datagrams a script describes, read from `in` (`name` in messages). A line that
// cannot be understood ends the run with 2, after the datagrams of the lines before it. A
// script that cannot be read to its end, or a send that failed, ends it with 1.
int run_script(const Target& t, std::istream& in, const std::string& name) {
  std::string error;
  const Socket sender = open_socket(t, error);
  if (sender.get() < 0) {
    std::fprintf(stderr, "sensor_sim: %s\n", error.c_str());
    return 1;
  }
  const int fd = sender.get();
  SendTally tally(t);
  std::string line;
  std::vector<uint8_t> buf;
  int line_number = 0;
  auto bad_line = [&](const std::string& what) {
    std::fprintf(stderr, "sensor_sim: script line %d: %s: \"%s\"\n", line_number, what.c_str(),
                 line.c_str());
    tally.report();
    return 2;
  };
  auto out_of_range = [&](const std::string& what, const std::string& range) {
    return bad_line(what + " is out of range (" + range + ")");
  };
  for (;;) {
    errno = 0;  // a read that fails sets it
    if (!std::getline(in, line)) break;
    ++line_number;
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    if (first == "sleep") {
      std::string ms;
      words >> ms;
      const auto value = parse_whole<uint32_t>(ms);
      if (value.out_of_range) return out_of_range("MS", value.range());
      if (!value.value) return bad_line("not a number of milliseconds");
      std::this_thread::sleep_for(std::chrono::milliseconds(*value.value));
      continue;
    }
    if (first == "empty") {
      tally.count(send_datagram(fd, t, "", 0));
      continue;
    }
    if (first == "garbage") {
      const char junk[] = "this is not a point group at all!";
      tally.count(send_datagram(fd, t, junk, sizeof junk));
      continue;
    }
    orl::sim::GroupSpec spec;
    std::string seq;
    words >> seq;
    const auto frame_index = parse_whole<uint32_t>(first);
    const auto sequence = parse_whole<uint32_t>(seq);
    if (frame_index.out_of_range) return out_of_range("FRAME", frame_index.range());
    if (sequence.out_of_range) return out_of_range("SEQ", sequence.range());
    if (!frame_index.value || !sequence.value) {
      return bad_line("FRAME and SEQ must be whole numbers");
    }
    spec.frame_index = *frame_index.value;
    spec.sequence_number = *sequence.value;
    std::string kv;
    while (words >> kv) {
      auto eq = kv.find('=');
      std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
      if (key == "type" || key == "drop") {
        const auto number = parse_whole<uint16_t>(value);
        if (number.out_of_range) return out_of_range(key, number.range());
        if (!number.value) return bad_line(key + " must be a whole number");
        if (key == "type") spec.message_type = static_cast<orl::MessageType>(*number.value);
        if (key == "drop") spec.drop_reason = *number.value;
      }
      if (key == "range" || key == "vel") {
        // The datagram holds them as 32-bit floats.
        constexpr double kFloatMax = std::numeric_limits<float>::max();
        const auto number = parse_real(value, -kFloatMax, kFloatMax);
        if (number.out_of_range) return out_of_range(key, number.range());
        if (!number.value) return bad_line(key + " must be a number");
        (key == "range" ? spec.range : spec.radial_vel) = static_cast<float>(*number.value);
      }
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
    tally.count(send_datagram(fd, t, buf.data(), buf.size()));
  }
  if (in.bad()) {
    // The stream stops at a failed read as at the end of the script: what came before it was
    // sent, the rest was not.
    std::fprintf(stderr, "sensor_sim: cannot read %s: %s\n", name.c_str(),
                 errno != 0 ? std::strerror(errno) : "read error");
    tally.report();
    return 1;
  }
  return tally.report();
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

// Holds the sending threads until all of them have started, so that a thread the system
// refuses ends the run before anything is sent.
class StartGate {
 public:
  // Waits for open(): true when the run goes ahead, false when it was called off.
  bool wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return state_ != State::kClosed; });
    return state_ == State::kGo;
  }
  void open(bool go) {
    {
      std::lock_guard lock(mutex_);
      state_ = go ? State::kGo : State::kCalledOff;
    }
    opened_.notify_all();
  }

 private:
  enum class State { kClosed, kGo, kCalledOff };
  std::mutex mutex_;
  std::condition_variable opened_;
  State state_ = State::kClosed;
};

// Sends the stream and prints "sent N groups in S s", N the groups that went. 1 when a socket
// or a thread could not be had (nothing is sent then) or a send failed, else 0.
int run_stream(const Target& t, const StreamOptions& o) {
  // More groups than 64 bits count is as many as they count: a stream without end, in effect.
  const uint64_t total = o.frames > std::numeric_limits<uint64_t>::max() / o.groups_per_frame
                             ? std::numeric_limits<uint64_t>::max()
                             : o.frames * o.groups_per_frame;
  // Every sending thread has a socket of its own, opened here first, so that a run that cannot
  // have them all says so and sends nothing.
  std::vector<Socket> sockets;
  for (unsigned k = 0; k < o.threads; ++k) {
    std::string error;
    sockets.push_back(open_socket(t, error));
    if (sockets.back().get() < 0) {
      std::fprintf(stderr, "sensor_sim: %s\n", error.c_str());
      return 1;
    }
  }
  SendTally tally(t);
  std::atomic<uint64_t> next{0};
  StartGate gate;
  // Set before the gate opens, read by the threads after it.
  Clock::time_point start;
  Clock::time_point stop = Clock::time_point::max();
  auto worker = [&](int fd) {
    if (!gate.wait()) return;
    std::vector<uint8_t> buf;
    orl::sim::GroupSpec spec;
    while (true) {
      uint64_t i = next.fetch_add(1);
      if (i >= total) break;
      if (o.rate > 0) {
        // However small the rate, the wait is the longest the clock can count, never none; and
        // the time limit ends it, or a tiny rate would keep the process waiting for ever.
        const auto due = saturating_add(
            start, saturated_duration(static_cast<double>(i) / o.rate));
        std::this_thread::sleep_until(std::min(due, stop));
      }
      if (o.seconds > 0 && Clock::now() >= stop) break;
      if (o.replay && !buf.empty()) {
        tally.count(send_datagram(fd, t, buf.data(), buf.size()));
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
      tally.count(send_datagram(fd, t, buf.data(), buf.size()));
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(sockets.size());
  try {
    for (const auto& socket : sockets) pool.emplace_back(worker, socket.get());
  } catch (const std::system_error& e) {
    gate.open(false);
    for (auto& th : pool) th.join();
    std::fprintf(stderr, "sensor_sim: cannot start sending thread %zu of %u: %s\n",
                 pool.size() + 1, o.threads, e.what());
    return 1;
  }
  start = Clock::now();
  if (o.seconds > 0) stop = saturating_add(start, saturated_duration(o.seconds));
  gate.open(true);
  for (auto& th : pool) th.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sent %llu groups in %.3f s\n", static_cast<unsigned long long>(tally.sent()), secs);
  std::fflush(stdout);
  return tally.report();
}

}  // namespace

int main(int argc, char** argv) {
  Target target;
  std::string target_option;  // --to or --multicast, once one is given
  bool stream = false, have_script = false;
  std::string script;
  std::string stream_option;  // the first option of --stream given, for a message
  StreamOptions o;
  auto bad = [](const std::string& what) {
    std::fprintf(stderr, "sensor_sim: %s\n\n%s", what.c_str(), kUsage);
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--stream") {
      if (have_script) return bad("--script and --stream cannot be used together");
      stream = true;
      continue;
    }
    const bool is_stream_option = a == "--replay" || a == "--frames" ||
                                  a == "--groups-per-frame" || a == "--rate" ||
                                  a == "--threads" || a == "--start-frame" ||
                                  a == "--start-seq" || a == "--seconds";
    if (is_stream_option && stream_option.empty()) stream_option = a;
    if (a == "--replay") {
      o.replay = true;
      continue;
    }
    const bool takes_value = a == "--to" || a == "--multicast" || a == "--script" ||
                             is_stream_option;
    if (!takes_value) return bad("unknown argument " + a);
    if (i + 1 >= argc) return bad(a + " needs a value");
    const std::string value = argv[++i];
    auto not_valid = [&](const std::string& what) {
      return bad(a + " takes " + what + ", not \"" + value + "\"");
    };
    // A number the option cannot take, too large for its type included: what it takes.
    auto out_of_range = [&](const std::string& what) {
      return bad(a + " \"" + value + "\" is out of range (" + what + ")");
    };
    if (a == "--to" || a == "--multicast") {
      // One destination: a second one would silently replace the first.
      if (target_option == a) return bad(a + " is given more than once");
      if (!target_option.empty()) return bad("--to and --multicast cannot be used together");
      target_option = a;
      const TargetText parsed = parse_target(value, a == "--multicast", target);
      if (parsed == TargetText::kPortOutOfRange) {
        return out_of_range("a port " + range_text<unsigned>(0, UINT16_MAX));
      }
      if (parsed != TargetText::kOk) return not_valid("an address and a port (HOST:PORT)");
    } else if (a == "--script") {
      if (have_script) return bad("--script is given more than once");
      if (stream) return bad("--script and --stream cannot be used together");
      have_script = true;
      script = value;
    } else if (a == "--rate" || a == "--seconds") {
      const auto number = parse_real(value, 0, std::numeric_limits<double>::max());
      if (number.out_of_range) return out_of_range("a number " + number.range());
      if (!number.value) return not_valid("a number of at least 0");
      (a == "--rate" ? o.rate : o.seconds) = *number.value;
    } else if (a == "--frames") {
      const auto number = parse_whole<uint64_t>(value);
      if (number.out_of_range) return out_of_range("a whole number " + number.range());
      if (!number.value) return not_valid("a whole number");
      o.frames = *number.value;
    } else {
      // A frame has at least one group, and a stream at least one sending thread.
      const uint32_t min = a == "--groups-per-frame" || a == "--threads" ? 1 : 0;
      const uint32_t max = a == "--threads" ? kMaxThreads : UINT32_MAX;
      const auto number = parse_whole<uint32_t>(value, min, max);
      if (number.out_of_range) return out_of_range("a whole number " + number.range());
      if (!number.value) return not_valid("a whole number");
      if (a == "--groups-per-frame") o.groups_per_frame = *number.value;
      if (a == "--threads") o.threads = *number.value;
      if (a == "--start-frame") o.start_frame = *number.value;
      if (a == "--start-seq") o.start_seq = *number.value;
    }
  }
  if (target_option.empty()) return bad("--to or --multicast is needed");
  if (!have_script && !stream) return bad("--script or --stream is needed");
  if (!stream && !stream_option.empty()) return bad(stream_option + " is an option of --stream");
  if (target.multicast && !is_multicast(target)) return bad("not a multicast group");
  if (!target.multicast && is_multicast(target)) {
    // Without --multicast's settings, a group's datagrams would leave through the default
    // interface, off this machine.
    return bad("--to takes a unicast address, not the multicast group \"" + target.text + "\"");
  }
  if (stream) return run_stream(target, o);
  if (script == "-") return run_script(target, std::cin, "standard input");
  // Opening a directory succeeds and only its first read fails (EISDIR): the first read is
  // made here, so that a script that cannot be read is said before anything is sent.
  errno = 0;
  std::ifstream in(script);
  if (in) in.peek();
  if (!in.is_open() || in.bad()) {
    std::fprintf(stderr, "sensor_sim: cannot read %s: %s\n", script.c_str(),
                 errno != 0 ? std::strerror(errno) : "cannot open it");
    return 1;
  }
  return run_script(target, in, script);
}
