/*
 * Runs the points client end to end over loopback and checks the runtime it runs on. Each client
 * test starts a runtime and a client through create_client, sends point groups with
 * LoopbackSender, then takes frames and compares frame indices, point counts, stamps and the drop
 * counters. The expectations follow one rule of the assembler: a frame is published when the first
 * group of a different index reaches it, and the first index ever seen is never published. Both
 * the runtime and the client must be torn down client first, which Running keeps. Further tests
 * cover creation errors, teardown under load, concurrent takers, fork, the report's ratios and the
 * worker count and scheduling of RuntimeWrapper.
 */
#include "crates/points_client/points_client.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/child_process.h"
#include "base/testing/free_port.h"
#include "base/testing/sanitizers.h"
#include "crates/points_client/client_factory.h"
#include "crates/points_client/client_test_support.h"
#include "crates/points_client/runtime.h"

namespace orl::points {
namespace {

using orl::testing::free_udp_port;
using testing::LoopbackSender;
using testing::take_frame;
using testing::wait_for_groups;
using testing::wait_until;

// A client with its runtime, destroyed in the right order.
struct Running {
  // Declared before the client; the destructor still resets both explicitly, so the client always
  // goes first and its aborted task can release its socket on a worker that still exists.
  std::unique_ptr<RuntimeWrapper> runtime;
  std::unique_ptr<PointsClient> client;
  Running() = default;
  Running(Running&&) = default;
  ~Running() {
    client.reset();
    runtime.reset();
  }
};

// EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; a failed creation leaves r.client null, which every caller checks with ASSERT_TRUE.
Running start(const udp::UdpReceiverConfig& config, ClientOptions options = {}) {
  Running r;
  // Two workers, a fixed count, so the tests do not depend on the worker-count environment
  // variable.
  auto runtime = RuntimeWrapper::create(2);
  EXPECT_TRUE(runtime.ok());
  r.runtime = std::move(runtime).value();
  auto client = create_client(*r.runtime, config, options);
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error().text());
  if (client.ok()) r.client = std::move(client).value();
  return r;
}

Running start_unicast(std::uint16_t port, ClientOptions options = {}) {
  return start(udp::UdpReceiverConfig::unicast("127.0.0.1:" + std::to_string(port)), options);
}

// disable_spn skips the noise filter, so a frame is published as soon as the first group of the
// next index is decoded, not one group later.
ClientOptions pass_through() {
  ClientOptions o;
  o.disable_spn = true;
  return o;
}

// Sends groups of the given frame indices with consecutive sequence numbers.
void send_frames(const LoopbackSender& sender, std::initializer_list<std::uint32_t> frames,
                 std::uint32_t& sequence) {
  // Each call advances the caller's counter, so later calls continue the sequence and no group is
  // counted as lost.
  for (auto f : frames) ASSERT_TRUE(sender.send_group(f, sequence++));
}

TEST(PointsClient, DeliversFramesOverUnicastOnce) {
  const std::uint16_t port = free_udp_port();
  auto r = start_unicast(port, pass_through());
  ASSERT_TRUE(r.client);
  OrluneFrameWrapper frame;
  // Nothing has been sent yet, so the slot is empty.
  EXPECT_FALSE(r.client->try_update_latest(frame));
  LoopbackSender sender(port);
  std::uint32_t seq = 0;
  // Two groups per frame: 7 is the first index and never published, the first 9 publishes frame 8
  // with its two groups of 32 points, 64 in all; the last 9 opens a frame that stays open.
  send_frames(sender, {7, 7, 8, 8, 9}, seq);
  ASSERT_TRUE(take_frame(*r.client, frame));
  EXPECT_EQ(frame.header.frame_index, 8u);
  EXPECT_EQ(frame.points.size(), 64u);
  EXPECT_EQ(frame.header.message_type, MessageType::OrluneFrame);
  // Taken once; nothing new until the next boundary.
  EXPECT_FALSE(r.client->try_update_latest(frame));
  auto report = r.client->drops_report();
  EXPECT_EQ(report.processed_frames, 1u);
  EXPECT_EQ(report.dropped_frames, 0u);  // frame 7 was never published
  // All five groups are counted, including those of the unpublished frame 7 and the open frame 9.
  EXPECT_EQ(report.processed_point_groups, 5u);
}

// With the noise filter on, the filter holds one group back, so a group reaches the assembler only
// when the next group has been decoded.
TEST(PointsClient, NoiseFilterHoldsTheBoundaryGroupBack) {
  const std::uint16_t port = free_udp_port();
  auto r = start_unicast(port);  // noise filter on, valid points only
  ASSERT_TRUE(r.client);
  LoopbackSender sender(port);
  std::uint32_t seq = 0;
  send_frames(sender, {7, 7, 8, 8, 9}, seq);
  // Counting five groups means every datagram was decoded, so the short wait below tests the
  // filter and not the network.
  ASSERT_TRUE(wait_for_groups(*r.client, 5));
  OrluneFrameWrapper frame;
  // The group of index 9 has not come out of the filter: no frame, however long we look.
  EXPECT_FALSE(take_frame(*r.client, frame, std::chrono::milliseconds(100)));
  // A second group of 9 pushes the first one out of the filter, and that one publishes frame 8.
  send_frames(sender, {9}, seq);
  ASSERT_TRUE(take_frame(*r.client, frame));
  EXPECT_EQ(frame.header.frame_index, 8u);
  EXPECT_EQ(frame.points.size(), 64u);
}

TEST(PointsClient, OptionsShapeTheFramesOverLoopback) {
  struct Group {
    std::uint32_t frame;
    std::uint16_t drop_reason = kDropReasonValid;
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
  };
  struct Case {
    const char* name;
    ClientOptions options;
    std::vector<Group> groups;  // sent with consecutive sequence numbers
    std::uint32_t frame_index;  // of the newest frame once all groups are handled
    std::size_t points;
    std::optional<std::pair<std::int64_t, std::int32_t>> stamp;
  };
  auto options = [](bool filter_points, bool use_msg_stamps, bool disable_spn) {
    ClientOptions o;
    o.filter_points = filter_points;
    o.use_msg_stamps = use_msg_stamps;
    o.disable_spn = disable_spn;
    // The arrival statistics ride along with message stamps: they read the same header time.
    o.track_timing = use_msg_stamps;
    return o;
  };
  // In the first case the noise groups of index 2 lose all their points to filter_points, yet
  // frame 2 is still published, with 0 points. In "index going back", the 5 after the 6s publishes
  // frame 6 and the last 6 publishes frame 5, one group, 32 points.
  const Case kCases[] = {
      {"noise points filtered, the frame still opens",
       options(true, false, true),
       {{1}, {2, kDropReasonNoise}, {2, kDropReasonNoise}, {3}},
       2, 0, std::nullopt},
      {"all points kept",
       options(false, false, true),
       {{1}, {2, kDropReasonNoise}, {2, kDropReasonNoise}, {3}},
       2, 64, std::nullopt},
      {"index going back publishes like any change",
       options(true, false, true),
       {{5}, {6}, {6}, {5}, {6}},
       5, 32, std::nullopt},
      {"message stamps, pass-through: the opening group's stamp, nanoseconds carried",
       options(true, true, true),
       {{1, 1, 50, 0}, {2, 1, 60, 1'500'000'000}, {2, 1, 61, 0}, {3, 1, 70, 0}},
       2, 64, std::make_pair(std::int64_t{61}, std::int32_t{500'000'000})},
      {"message stamps, noise filter: the stamp of the group decoded one later",
       options(true, true, false),
       {{1, 1, 50, 0}, {1, 1, 51, 0}, {2, 1, 60, 0}, {2, 1, 61, 7}, {3, 1, 70, 0}, {3, 1, 71, 0}},
       2, 64, std::make_pair(std::int64_t{61}, std::int32_t{7})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = free_udp_port();
    auto r = start_unicast(port, c.options);
    ASSERT_TRUE(r.client);
    LoopbackSender sender(port);
    std::uint32_t seq = 0;
    for (const auto& g : c.groups) {
      sim::GroupSpec spec;
      spec.frame_index = g.frame;
      spec.sequence_number = seq++;
      spec.drop_reason = g.drop_reason;
      spec.timestamp_seconds = g.seconds;
      spec.timestamp_nanoseconds = g.nanoseconds;
      ASSERT_TRUE(sender.send_group(spec));
    }
    // One more group of the last index: once it is counted, every group before it is handled.
    const std::uint32_t last_frame = c.groups.back().frame;
    ASSERT_TRUE(sender.send_group(last_frame, seq++));
    ASSERT_TRUE(wait_for_groups(*r.client, seq));
    OrluneFrameWrapper frame;
    // No waiting loop: once every group is counted the frame is in the slot.
    ASSERT_TRUE(r.client->try_update_latest(frame));
    EXPECT_EQ(frame.header.frame_index, c.frame_index);
    EXPECT_EQ(frame.points.size(), c.points);
    if (c.stamp) {
      EXPECT_EQ(frame.header.timestamp_seconds, c.stamp->first);
      EXPECT_EQ(frame.header.timestamp_nanoseconds, c.stamp->second);
    }
  }
}

TEST(PointsClient, ReplacedFramesAreCountedAtTheNextTake) {
  const std::uint16_t port = free_udp_port();
  auto r = start_unicast(port, pass_through());
  ASSERT_TRUE(r.client);
  LoopbackSender sender(port);
  std::uint32_t seq = 0;
  // Frames 2, 3 and 4 are published, none taken.
  send_frames(sender, {1, 2, 3, 4, 5}, seq);
  ASSERT_TRUE(wait_for_groups(*r.client, 5));
  OrluneFrameWrapper frame;
  // Retries until frame 4 is the one taken; the report below expects that take to be the only one.
  ASSERT_TRUE(wait_until([&] {
    return r.client->try_update_latest(frame) && frame.header.frame_index == 4;
  }));
  auto report = r.client->drops_report();
  EXPECT_EQ(report.processed_frames, 1u);
  // Frames 2 and 3 were replaced in the slot before anybody took them, and are counted only now,
  // at the take.
  EXPECT_EQ(report.dropped_frames, 2u);
  EXPECT_FALSE(r.client->try_update_latest(frame));
}

TEST(PointsClient, MoveLatestIntoKeepsAFrameThatDidNotFit) {
  const std::uint16_t port = free_udp_port();
  auto r = start_unicast(port, pass_through());
  ASSERT_TRUE(r.client);
  // 1 MiB, enough for a frame of 64 points, per the decoded result below.
  std::vector<std::uint8_t> big(1 << 20);
  EXPECT_FALSE(r.client->move_latest_into(big).first);
  LoopbackSender sender(port);
  std::uint32_t seq = 0;
  // Frame 2 is published by the first group of 3; the task handles datagrams in order, so once
  // the fifth is counted the fourth has been dealt with completely.
  send_frames(sender, {1, 2, 2, 3, 3}, seq);
  ASSERT_TRUE(wait_for_groups(*r.client, 5));
  std::vector<std::uint8_t> small(16);
  // An empty span and 16 bytes are both too small; the frame stays untaken and is not counted.
  EXPECT_FALSE(r.client->move_latest_into({}).first);
  EXPECT_FALSE(r.client->move_latest_into(small).first);
  auto taken = r.client->move_latest_into(big);
  ASSERT_TRUE(taken.first);
  OrluneFrameWrapper decoded;
  // The bytes written form one complete message that decodes back into a frame.
  ASSERT_TRUE(decoded.update_from_buffer({big.data(), taken.second}).ok());
  EXPECT_EQ(decoded.header.frame_index, 2u);
  EXPECT_EQ(decoded.points.size(), 64u);
  EXPECT_EQ(decoded.header.api_version, kApiVersion);
  // The failed attempts above counted neither as processed nor as dropped.
  EXPECT_EQ(r.client->drops_report().processed_frames, 1u);
  EXPECT_EQ(r.client->drops_report().dropped_frames, 0u);
  // The frame was taken by the successful move, so the slot holds nothing new.
  EXPECT_FALSE(r.client->move_latest_into(big).first);
}

TEST(PointsClient, ReceivesOverLoopbackMulticast) {
  // The port must be free on all addresses, because the multicast socket binds to the wildcard
  // address.
  const std::uint16_t port = free_udp_port("0.0.0.0");
  auto r = start(udp::UdpReceiverConfig::multicast(udp::MulticastReceiverConfig::with_interface(
                     "0.0.0.0:" + std::to_string(port), "239.255.71.5", "127.0.0.1")),
                 pass_through());
  ASSERT_TRUE(r.client);
  // The sender sends to the group address, which the client joined on the loopback interface.
  LoopbackSender sender(port, "239.255.71.5");
  std::uint32_t seq = 0;
  send_frames(sender, {1, 2, 3}, seq);
  OrluneFrameWrapper frame;
  ASSERT_TRUE(take_frame(*r.client, frame));
  EXPECT_EQ(frame.header.frame_index, 2u);
}

TEST(PointsClient, CreationFailuresAreErrors) {
  struct Case {
    udp::UdpReceiverConfig config;
    // Compared to the whole error text when not null.
    const char* text;  // expected error text, or null for "any"
  };
  // A group that is not an IPv4 address and an interface given as a host name both fail with the
  // same parse error; a unicast address without a port and an address the host does not own fail
  // at any step, with any text.
  const Case kCases[] = {
      {udp::UdpReceiverConfig::multicast(udp::MulticastReceiverConfig::with_interface(
           "0.0.0.0:0", "not-a-group", "127.0.0.1")),
       "invalid IPv4 address syntax"},
      {udp::UdpReceiverConfig::multicast(udp::MulticastReceiverConfig::with_interface(
           "0.0.0.0:0", "239.255.0.1", "localhost")),
       "invalid IPv4 address syntax"},
      {udp::UdpReceiverConfig::unicast("127.0.0.1"), nullptr},
      {udp::UdpReceiverConfig::unicast("192.0.2.1:0"), nullptr},  // not a local address
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text ? c.text : "bind failure");
    auto runtime = RuntimeWrapper::create(1);
    ASSERT_TRUE(runtime.ok());
    // Failures come back as errors from create_client; the runtime is still destroyed at the end
    // of each iteration.
    auto client = create_client(*runtime.value(), c.config, ClientOptions{});
    ASSERT_FALSE(client.ok());
    if (c.text) {
      EXPECT_EQ(client.error().text(), c.text);
    }
  }
}

TEST(PointsClient, AddressInUseIsAnError) {
  const std::uint16_t port = free_udp_port();
  // The first client holds the port for the whole test, so the second bind must fail.
  auto first = start_unicast(port);
  ASSERT_TRUE(first.client);
  auto runtime = RuntimeWrapper::create(1);
  ASSERT_TRUE(runtime.ok());
  auto second = create_client(*runtime.value(),
                              udp::UdpReceiverConfig::unicast("127.0.0.1:" + std::to_string(port)),
                              ClientOptions{});
  ASSERT_FALSE(second.ok());
  // The error text of a failed bind carries the system's error number.
  EXPECT_NE(second.error().text().find("(os error "), std::string::npos) << second.error().text();
}

TEST(PointsClient, DestructionWhileDatagramsArrive) {
  const std::uint16_t port = free_udp_port();
  std::atomic<bool> stop{false};
  // The flood sends 16 groups per frame index with consecutive sequence numbers, until stop is set
  // or the count runs out, reusing one buffer.
  std::thread flood([&] {
    LoopbackSender sender(port);
    auto bytes = sim::build_point_group(sim::GroupSpec{});
    for (std::uint32_t i = 0; !stop.load() && i < 50'000'000; ++i) {
      sim::GroupSpec spec;
      spec.frame_index = i / 16;
      spec.sequence_number = i;
      sim::build_point_group_into(spec, bytes);
      sender.send(bytes);
    }
  });
  // Each round creates a client while datagrams arrive and destroys it, client then runtime, while
  // they still arrive; even rounds skip the noise filter, odd rounds use it.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ClientOptions options;
    options.disable_spn = round % 2 == 0;
    auto r = start_unicast(port, options);
    ASSERT_TRUE(r.client);
    // Waiting for a rising number of groups makes sure each client's task is running and receiving
    // before it is torn down.
    ASSERT_TRUE(wait_for_groups(*r.client, 10 + round));
    OrluneFrameWrapper frame;
    (void)r.client->try_update_latest(frame);
  }
  stop = true;
  flood.join();
}

TEST(PointsClient, ConcurrentTakersGetEachFrameOnce) {
  const std::uint16_t port = free_udp_port();
  auto r = start_unicast(port, pass_through());
  ASSERT_TRUE(r.client);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> taken{0};
  std::vector<std::thread> takers;
  // Thread 0 takes with try_update_latest, the other two with move_latest_into, so both take paths
  // compete for the same slot.
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&, t] {
      std::vector<std::uint8_t> buffer(1 << 16);
      OrluneFrameWrapper frame;
      while (!stop.load()) {
        bool got = t == 0 ? r.client->try_update_latest(frame)
                          : r.client->move_latest_into(buffer).first;
        if (got) taken.fetch_add(1);
      }
    });
  }
  LoopbackSender sender(port);
  std::uint32_t seq = 0;
  bool all_counted = true;
  // 200 frames of 4 groups: frame 0, the first index, is never published and frame 199 has no
  // following group, leaving 198 published frames, 1 to 198.
  for (std::uint32_t f = 0; f < 200 && all_counted; ++f) {
    for (int g = 0; g < 4; ++g) sender.send_group(f, seq++);
    // Paced, so that the kernel's queue never overflows.
    all_counted = wait_for_groups(*r.client, seq);
  }
  // The last published frame (198) is eventually taken by somebody.
  const bool all_taken = wait_until([&] {
    auto rep = r.client->drops_report();
    // Every published frame ends up either taken (processed) or replaced (dropped), so the two
    // counters add up to 198.
    return rep.processed_frames + rep.dropped_frames == 198;
  });
  stop = true;
  for (auto& t : takers) t.join();
  ASSERT_TRUE(all_counted);
  ASSERT_TRUE(all_taken);
  auto report = r.client->drops_report();
  // Each successful take is counted once as processed, so equal numbers show that no frame went to
  // two takers.
  EXPECT_EQ(report.processed_frames, taken.load());
  EXPECT_EQ(report.processed_frames + report.dropped_frames, 198u);
}

// After fork, the child's copy of a client holds a runtime without threads and shares the
// socket, its group membership and the epoll set with the parent. Whatever the child does with
// its copy, it ends normally and the parent goes on receiving: the child dropping its copy
// must neither leave the group nor touch the parent's registrations.
TEST(PointsClient, ForkedChildEndsNormallyAndLeavesTheParentReceiving) {
  // Forking a threaded process is not followed by the thread sanitizer.
  if (orl::testing::kThreadSanitizer) {
    GTEST_SKIP() << "the thread sanitizer does not follow fork in a threaded process";
  }
  const std::uint16_t port = free_udp_port("0.0.0.0");
  constexpr const char* kGroup = "239.255.70.41";
  auto r = start(udp::UdpReceiverConfig::multicast(
                     udp::MulticastReceiverConfig::with_interface(
                         "0.0.0.0:" + std::to_string(port), kGroup, "127.0.0.1")),
                 pass_through());
  ASSERT_TRUE(r.client);
  LoopbackSender sender(port, kGroup);
  std::uint32_t seq = 0;
  std::uint32_t frame_index = 1;
  OrluneFrameWrapper frame;
  // Frames 1, 2 and 3 arrive: frame 2 is published and taken, and frame_index is then advanced to
  // 3, the open frame.
  send_frames(sender, {frame_index, frame_index + 1, frame_index + 2}, seq);
  ASSERT_TRUE(take_frame(*r.client, frame));
  frame_index += 2;

  struct Case {
    const char* name;
    int (*child)(Running& r);
  };
  // A child returns 3 or 4 if it found a frame in its copy; after fork its take operations must
  // find none.
  const Case kCases[] = {
      {"drops its copy",
       [](Running& r) {
         r.client.reset();
         r.runtime.reset();
         return 0;
       }},
      {"uses its copy, then drops it",
       [](Running& r) {
         OrluneFrameWrapper out;
         std::vector<std::uint8_t> buffer(1 << 20);
         if (r.client->try_update_latest(out)) return 3;
         if (r.client->move_latest_into(buffer).first) return 4;
         r.client.reset();
         r.runtime.reset();
         return 0;
       }},
      {"exits with the exit handlers, its copy untouched",
       [](Running&) -> int { std::exit(0); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A frame waits unread in the slot across the fork.
    send_frames(sender, {++frame_index}, seq);
    ASSERT_TRUE(wait_for_groups(*r.client, seq));
    // The child must finish within ten seconds, with no signal and exit code 0.
    const auto child = orl::testing::run_forked([&] { return c.child(r); },
                                                std::chrono::seconds(10));
    EXPECT_FALSE(child.timed_out);
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.exit_code, 0);
    // The parent still has the frame that was waiting across the fork, one index below the one
    // just sent.
    ASSERT_TRUE(take_frame(*r.client, frame));
    EXPECT_EQ(frame.header.frame_index, frame_index - 1);
  }
  // Still in the group after every child: the next frames arrive.
  send_frames(sender, {++frame_index, ++frame_index}, seq);
  ASSERT_TRUE(wait_until([&] {
    return r.client->try_update_latest(frame) && frame.header.frame_index == frame_index - 1;
  }));
}

TEST(PointsDropsReport, Ratios) {
  // 1 dropped of 3 + 1 frames gives 0.25; with no point groups at all the ratio is 0, not a
  // division by zero.
  auto r = PointsDropsReport::from_counts(3, 1, 0, 0);
  EXPECT_FLOAT_EQ(r.dropped_frames_ratio, 0.25f);
  EXPECT_EQ(r.dropped_point_groups_ratio, 0.0f);
  r = PointsDropsReport::from_counts(0, 0, 99, 1);
  // 1 dropped of 99 + 1 groups gives 0.01.
  EXPECT_FLOAT_EQ(r.dropped_point_groups_ratio, 0.01f);
}

TEST(RuntimeWrapper, WorkerCountText) {
  struct Case {
    const char* text;
    std::optional<std::size_t> workers;
  };
  // Only plain decimal digits form a count: no sign, no spaces, no fraction, not zero, and a value
  // that would overflow size_t is rejected.
  const Case kCases[] = {{"1", 1},          {"16", 16},         {"0", std::nullopt},
                         {"", std::nullopt}, {"abc", std::nullopt}, {"-2", std::nullopt},
                         {" 2", std::nullopt}, {"2 ", std::nullopt}, {"+2", std::nullopt},
                         {"1.5", std::nullopt}, {"99999999999999999999999", std::nullopt}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_worker_count(c.text), c.workers);
  }
}

TEST(RuntimeWrapper, WorkerCountFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    bool ok;
    std::size_t workers;
  };
  // Unset means one worker per processor, or one when the processor count is unknown (0).
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const Case kCases[] = {{"3", true, 3}, {"0", false, 0}, {"many", false, 0},
                         {nullptr, true, processors}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv(kWorkerThreadsVariable, c.value, 1);
    } else {
      unsetenv(kWorkerThreadsVariable);
    }
    auto runtime = RuntimeWrapper::create();
    // Unset at once, before any ASSERT can end the test, so the variable does not leak into later
    // tests.
    unsetenv(kWorkerThreadsVariable);
    ASSERT_EQ(runtime.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(runtime.value()->workers(), c.workers);
    } else {
      // The error names the variable, so the user knows what to fix.
      EXPECT_NE(runtime.error().text().find(kWorkerThreadsVariable), std::string::npos);
    }
  }
}

TEST(RuntimeWrapper, RunOnceRunsOnAWorker) {
  auto runtime = RuntimeWrapper::create(2);
  ASSERT_TRUE(runtime.ok());
  auto& rt = *runtime.value();
  const auto caller = std::this_thread::get_id();
  // run_once runs the callable on a worker and returns its result to the caller.
  auto id = rt.run_once([] { return std::this_thread::get_id(); });
  EXPECT_NE(id, caller);
  EXPECT_TRUE(rt.run_once([&] { return rt.context().get_executor().running_in_this_thread(); }));
}

// A runtime destroyed while its client still lives stops its scheduler instead of waiting for
// the live receiver task, which would never end; the task is dropped with the context. The
// client then finds no frame and can still be destroyed.
TEST(RuntimeWrapper, DestroyedBeforeItsClientReturns) {
  // Port 0 lets the system pick a port; both socket kinds must survive losing their runtime first.
  for (bool multicast : {false, true}) {
    SCOPED_TRACE(multicast);
    auto r = start(multicast ? udp::UdpReceiverConfig::multicast(
                                   udp::MulticastReceiverConfig::with_interface(
                                       "0.0.0.0:0", "239.255.73.1", "127.0.0.1"))
                             : udp::UdpReceiverConfig::unicast("127.0.0.1:0"),
                   pass_through());
    ASSERT_TRUE(r.client);
    // The runtime goes first: its workers stop without waiting for the live task, and the task and
    // its socket are destroyed with the context.
    r.runtime.reset();
    OrluneFrameWrapper frame;
    EXPECT_FALSE(r.client->try_update_latest(frame));
    r.client.reset();
  }
}

// The receiver task re-posts itself from a worker; that work stays on the worker that posted it
// rather than waking another one, so the task keeps to one thread while datagrams keep coming.
TEST(RuntimeWrapper, WorkPostedByAWorkerStaysOnIt) {
  // Four workers, so that a handler moving to another worker would be seen.
  auto runtime = RuntimeWrapper::create(4);
  ASSERT_TRUE(runtime.ok());
  auto& rt = *runtime.value();
  for (int round = 0; round < 20; ++round) {
    // Shared ownership keeps the promise alive for the posted handler, which may run after
    // run_once has returned.
    auto ids = std::make_shared<std::promise<std::pair<std::thread::id, std::thread::id>>>();
    auto done = ids->get_future();
    rt.run_once([&rt, ids] {
      const auto poster = std::this_thread::get_id();
      // Posted from inside a worker; with concurrency hint 1 it runs on that same worker.
      asio::post(rt.context(), [ids, poster] {
        ids->set_value({poster, std::this_thread::get_id()});
      });
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [poster, runner] = done.get();
    EXPECT_EQ(poster, runner);
  }
}

}  // namespace
}  // namespace orl::points
