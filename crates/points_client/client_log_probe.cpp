// Child process for the client's log-line tests: installs the standard-error logger, runs a
// unicast client on a free port of 127.0.0.1 and plays a script against it, then destroys it
// (which writes the shut-down summary).
//
//   points_client_log_probe [spn] [keep-all] -- STEP...
//
// Steps:
//   g:F:S[:A.B.C]  send a point group of frame index F, sequence number S (protocol A.B.C)
//   empty          send a zero-length datagram
//   garbage        send 64 bytes that are not a message
//   wait:N         wait until N point groups have been counted
//   take           wait for a frame and take it (try_update_latest)
//   none           a take that must find nothing
//   move:LEN       move_latest_into with a buffer of LEN bytes; must not take the frame
//   move           wait for a frame and take it with move_latest_into and a large buffer
// A step that fails ends the probe with a non-zero status, naming the step on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "base/testing/free_port.h"
#include "crates/points_client/client_factory.h"
#include "crates/points_client/client_test_support.h"
#include "logging_utils/logger.h"

namespace {

using orl::points::testing::LoopbackSender;

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool run_step(orl::points::PointsClient& client, const LoopbackSender& sender,
              const std::string& step) {
  auto parts = split(step, ':');
  const std::string& op = parts[0];
  if (op == "g") {
    orl::sim::GroupSpec spec;
    spec.frame_index = static_cast<std::uint32_t>(std::stoul(parts.at(1)));
    spec.sequence_number = static_cast<std::uint32_t>(std::stoul(parts.at(2)));
    if (parts.size() > 3) {
      auto v = split(parts[3], '.');
      spec.proto_version.major = static_cast<std::uint8_t>(std::stoul(v.at(0)));
      spec.proto_version.minor = static_cast<std::uint8_t>(std::stoul(v.at(1)));
      spec.proto_version.patch = static_cast<std::uint8_t>(std::stoul(v.at(2)));
    }
    return sender.send_group(spec);
  }
  if (op == "empty") return sender.send({});
  if (op == "garbage") return sender.send(std::vector<std::uint8_t>(64, 0x5a));
  if (op == "wait") return orl::points::testing::wait_for_groups(client, std::stoull(parts.at(1)));
  orl::OrluneFrameWrapper frame;
  if (op == "take") return orl::points::testing::take_frame(client, frame);
  if (op == "none") return !client.try_update_latest(frame);
  if (op == "move" && parts.size() > 1) {
    std::vector<std::uint8_t> buffer(std::stoul(parts[1]));
    return !client.move_latest_into(buffer).first;
  }
  if (op == "move") {
    std::vector<std::uint8_t> buffer(1 << 20);
    return orl::points::testing::wait_until([&] { return client.move_latest_into(buffer).first; });
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!orl::log::orlune_log_init().ok()) return 3;
  orl::points::ClientOptions options;
  options.disable_spn = true;
  int i = 1;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string flag = argv[i];
    if (flag == "spn") options.disable_spn = false;
    if (flag == "keep-all") options.filter_points = false;
  }
  if (i == argc) return 2;
  auto runtime = orl::points::RuntimeWrapper::create(2);
  if (!runtime.ok()) return 4;
  const std::uint16_t port = orl::testing::free_udp_port();
  auto client = orl::points::create_client(
      *runtime.value(), orl::udp::UdpReceiverConfig::unicast("127.0.0.1:" + std::to_string(port)),
      options);
  if (!client.ok()) return 5;
  LoopbackSender sender(port);
  int status = 0;
  for (++i; i < argc; ++i) {
    if (!run_step(*client.value(), sender, argv[i])) {
      std::printf("failed step %s\n", argv[i]);
      status = 10;
      break;
    }
  }
  client.value().reset();
  runtime.value().reset();
  return status;
}
