/*
 * Tests UdpReceiver against real sockets on the loopback interfaces. The tests cover unicast and
 * multicast creation, the exact error texts on failure, group membership kept and dropped across
 * moves, destruction and fork, and both reading styles after convert_to_async. Each receiver binds
 * port 0, and local_port reads the port it was given, so a Peer can send to it. The log tests run
 * the udp_probe helper as a child process. They pass it a filter in ORLUNE_LOG and then compare
 * its standard output and the messages on its standard error.
 */
#include "crates/udp_base/udp_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/testing/child_process.h"
#include "crates/udp_base/test_support.h"

namespace orl::udp {
namespace {

using testing::count_open_fds;
using testing::local_port;
using testing::Peer;

std::string as_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

UdpReceiverConfig multicast_config(const char* bind, const char* group, const char* interface) {
  return UdpReceiverConfig::multicast(
      MulticastReceiverConfig::with_interface(bind, group, interface));
}

// with_interface checks nothing: even "not checked" is stored as the interface text, and errors
// only show up later in UdpReceiver::create.
TEST(MulticastReceiverConfig, KeepsTheTextsInOrder) {
  auto config = MulticastReceiverConfig::with_interface("0.0.0.0:4444", "224.0.0.0", "not checked");
  EXPECT_EQ(config.bind_addr, "0.0.0.0:4444");
  EXPECT_EQ(config.group_addr, "224.0.0.0");
  EXPECT_EQ(config.interface_addr, "not checked");
}

// The hostname case has family 0 because the resolver may give either family, so only the
// explicitly numeric binds check ss_family. The Peer uses the family that getsockname reports, so
// it can reach the socket. The empty datagram must come back as a successful length of 0, not as
// an error or a wait.
TEST(UdpReceiver, UnicastReceivesOnLoopback) {
  struct Case {
    const char* bind;
    int family;
  };
  static constexpr Case kCases[] = {
      {"127.0.0.1:0", AF_INET}, {"[::1]:0", AF_INET6}, {"localhost:0", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bind);
    auto receiver = UdpReceiver::create(UdpReceiverConfig::unicast(c.bind));
    ASSERT_TRUE(receiver.ok()) << receiver.error().text();
    EXPECT_FALSE(receiver->is_async());
    EXPECT_FALSE(receiver->multicast().has_value());
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(receiver->native_handle(), reinterpret_cast<sockaddr*>(&local), &length);
    if (c.family != 0) {
      EXPECT_EQ(local.ss_family, c.family);
    }
    // Built with the receiver's actual family, so it can send to a hostname-bound receiver as
    // well.
    Peer peer(local.ss_family);
    const auto port = local_port(receiver->native_handle());
    ASSERT_TRUE(peer.send_to(port, "point group"));
    ASSERT_TRUE(peer.send_to(port, ""));

    std::vector<std::uint8_t> buffer(kMaxDatagramBytes, 0xAA);
    auto n = receiver->receive(buffer);
    ASSERT_TRUE(n.ok()) << n.error().text();
    EXPECT_EQ(as_text({buffer.data(), *n}), "point group");
    auto empty = receiver->receive(buffer);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, 0u);
  }
}

TEST(UdpReceiver, CreateFailsWithExactTextAndLeavesNothingOpen) {
  Peer occupant;
  const std::string taken_addr = "127.0.0.1:" + std::to_string(occupant.bind_loopback());

  struct Case {
    UdpReceiverConfig config;
    std::string error;
  };
  const Case kCases[] = {
      {multicast_config("0.0.0.0:0", "239.255.0.1:4444", "127.0.0.1"),
       "invalid IPv4 address syntax"},
      {multicast_config("0.0.0.0:0", "239.255.0.1", "localhost"), "invalid IPv4 address syntax"},
      {multicast_config("localhost:4444", "239.255.0.1", "127.0.0.1"),
       "invalid socket address syntax"},
      {multicast_config("0.0.0.0", "239.255.0.1", "127.0.0.1"), "invalid socket address syntax"},
      // Parses, but the socket is IPv4: the bind fails.
      {multicast_config("[::]:4444", "239.255.0.1", "127.0.0.1"),
       platform::os_error_text(EAFNOSUPPORT)},
      // No interface has this address.
      {multicast_config("0.0.0.0:0", "239.255.0.1", "192.0.2.123"),
       platform::os_error_text(ENODEV)},
      {multicast_config("0.0.0.0:0", "10.1.2.3", "127.0.0.1"), platform::os_error_text(EINVAL)},
      {UdpReceiverConfig::unicast("localhost"), "invalid socket address"},
      {UdpReceiverConfig::unicast("127.0.0.1:99999"), "invalid port value"},
      {UdpReceiverConfig::unicast(taken_addr), platform::os_error_text(EADDRINUSE)},
  };
  // The count is compared after every case: a socket opened before a later step fails must already
  // be closed when create returns.
  const int fds_before = count_open_fds();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    auto receiver = UdpReceiver::create(c.config);
    ASSERT_FALSE(receiver.ok());
    EXPECT_EQ(receiver.error().text(), c.error);
    EXPECT_EQ(count_open_fds(), fds_before);
  }
}

// Values at or below 2097152 (2 MiB) are raised to exactly 2097152; anything above it is requested
// unchanged. For example, 212992 becomes 2097152, while 2097153 stays 2097153.
TEST(UdpReceiver, RequestsAtLeastTwoMebibytesAndNeverLess) {
  struct Case {
    int current;
    int requested;
  };
  static constexpr Case kCases[] = {{0, 2097152},
                                    {212992, 2097152},
                                    {2097152, 2097152},
                                    {2097153, 2097153},
                                    {8388608, 8388608}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(requested_receive_buffer(c.current), c.requested);
  }
}

TEST(UdpReceiver, MulticastJoinsOnLoopbackAndReceives) {
  const char* group = "239.255.0.1";
  auto receiver = UdpReceiver::create(multicast_config("0.0.0.0:0", group, "127.0.0.1"));
  ASSERT_TRUE(receiver.ok()) << receiver.error().text();
  EXPECT_FALSE(receiver->is_async());
  ASSERT_TRUE(receiver->multicast().has_value());
  char text[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &receiver->multicast()->group, text, sizeof text);
  EXPECT_STREQ(text, group);
  ::inet_ntop(AF_INET, &receiver->multicast()->interface, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");
  // This is at least 1 rather than exactly 1, so other members of the group on loopback do not
  // break the test.
  EXPECT_GE(testing::loopback_group_users(group), 1);

  const int handle = receiver->native_handle();
  EXPECT_EQ(testing::int_option(handle, SOL_SOCKET, SO_REUSEADDR), 1);
  EXPECT_EQ(testing::int_option(handle, SOL_SOCKET, SO_REUSEPORT), 1);
  // The system reports the buffer it granted (Linux doubles the request and caps it).
  Peer fresh;
  // The granted size is not the requested one, so the check is only that it is not below what a
  // freshly opened socket reports.
  EXPECT_GE(testing::int_option(handle, SOL_SOCKET, SO_RCVBUF),
            testing::int_option(fresh.handle(), SOL_SOCKET, SO_RCVBUF));

  Peer peer;
  ASSERT_TRUE(peer.send_to(local_port(handle), "to the group", group));
  std::vector<std::uint8_t> buffer(kMaxDatagramBytes);
  // If nothing becomes readable, the test fails here instead of blocking forever inside the sync
  // receive().
  ASSERT_TRUE(testing::wait_readable(handle));
  auto n = receiver->receive(buffer);
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(as_text({buffer.data(), *n}), "to the group");
}

// The second receiver can bind the first one's port only because create sets SO_REUSEADDR and
// SO_REUSEPORT on multicast sockets. IP_MULTICAST_ALL must read 0 on both sockets, since
// hear_only_joined_groups ran before the bind.
TEST(UdpReceiver, MulticastReceivesOnlyItsOwnGroupOnASharedPort) {
  // Two receivers on one port for two groups, as for two sensors: each hears its own group
  // only, and unicast to the port still arrives.
  const char* groups[] = {"239.255.0.6", "239.255.0.7"};
  auto first = UdpReceiver::create(multicast_config("0.0.0.0:0", groups[0], "127.0.0.1"));
  ASSERT_TRUE(first.ok()) << first.error().text();
  const std::uint16_t port = local_port(first->native_handle());
  const std::string bind = "0.0.0.0:" + std::to_string(port);
  auto second = UdpReceiver::create(multicast_config(bind.c_str(), groups[1], "127.0.0.1"));
  ASSERT_TRUE(second.ok()) << second.error().text();
  const int handles[] = {first->native_handle(), second->native_handle()};
  for (int handle : handles) {
    EXPECT_EQ(testing::int_option(handle, IPPROTO_IP, IP_MULTICAST_ALL), 0);
  }

  Peer peer;
  for (int to = 0; to < 2; ++to) {
    SCOPED_TRACE(groups[to]);
    // The payload is the group text itself, so the text received shows which group a datagram came
    // from.
    ASSERT_TRUE(peer.send_to(port, groups[to], groups[to]));
    EXPECT_EQ(testing::receive_within(handles[to]), groups[to]);
    // 200 ms of silence on the other socket stands for "not delivered"; a datagram that leaks
    // across would arrive well within that.
    EXPECT_EQ(testing::receive_within(handles[1 - to], 200), std::nullopt);
  }
  // Unicast to the shared port reaches one of the two.
  ASSERT_TRUE(peer.send_to(port, "unicast"));
  // Either socket sharing the port may be the one to get the unicast datagram, so both are tried.
  auto got = testing::receive_within(handles[0], 500);
  if (!got) got = testing::receive_within(handles[1], 500);
  EXPECT_EQ(got, "unicast");
}

// In the async case the membership must be dropped on the duplicate made by convert_to_async,
// because the original blocking handle is already closed. Each case uses its own group, so exactly
// 1 user is expected before destruction.
TEST(UdpReceiver, LeavesGroupOnDestroyInEitherMode) {
  struct Case {
    const char* group;
    bool async;
  };
  static constexpr Case kCases[] = {{"239.255.0.2", false}, {"239.255.0.3", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.group);
    asio::io_context io;
    auto receiver = UdpReceiver::create(multicast_config("0.0.0.0:0", c.group, "127.0.0.1"));
    ASSERT_TRUE(receiver.ok()) << receiver.error().text();
    if (c.async) {
      ASSERT_TRUE(receiver->convert_to_async(io).ok());
    }
    EXPECT_EQ(receiver->is_async(), c.async);
    ASSERT_EQ(testing::loopback_group_users(c.group), 1);
    // A second handle keeps the socket open after the receiver is gone: the group must have
    // been left explicitly, not by closing.
    const int keep_open = ::dup(receiver->native_handle());
    {
      // std::move(...).value() moves the receiver out of the Result; `gone` is destroyed when the
      // block closes, and its destructor runs leave_group.
      auto gone = std::move(receiver).value();
    }
    EXPECT_EQ(testing::loopback_group_users(c.group), 0);
    ::close(keep_open);
  }
}

// run_forked runs the lambda in a child, where the Membership's joined_by reports forked_away. The
// child's destructor therefore only resets the membership and sends no IP_DROP_MEMBERSHIP. The
// parent's count stays at 1 until the parent destroys its own receiver.
TEST(UdpReceiver, ForkedChildDroppingItsCopyLeavesTheGroupToTheParent) {
  // After fork both processes hold the one socket: the child's receiver going away must not
  // take the parent out of the group.
  const char* group = "239.255.0.5";
  auto receiver = UdpReceiver::create(multicast_config("0.0.0.0:0", group, "127.0.0.1"));
  ASSERT_TRUE(receiver.ok()) << receiver.error().text();
  const auto child = orl::testing::run_forked([&] {
    { auto gone = std::move(receiver).value(); }
    return 0;
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(testing::loopback_group_users(group), 1);
  {
    auto gone = std::move(receiver).value();
  }
  EXPECT_EQ(testing::loopback_group_users(group), 0);
}

// The move constructor exchanges multicast_ to nullopt in the source. The receiver left in the
// Result therefore drops nothing when it is destroyed later, and the group is left exactly once,
// by `moved`.
TEST(UdpReceiver, MovedFromReceiverLeavesNothing) {
  const char* group = "239.255.0.4";
  auto receiver = UdpReceiver::create(multicast_config("0.0.0.0:0", group, "127.0.0.1"));
  ASSERT_TRUE(receiver.ok());
  {
    UdpReceiver moved(std::move(receiver).value());
    EXPECT_EQ(testing::loopback_group_users(group), 1);
  }
  EXPECT_EQ(testing::loopback_group_users(group), 0);
}

// In Sync mode, try_receive and receive_into_async return kSyncModeText. async_wait_readable does
// not fail inline: it posts bad_descriptor to the handler's bound executor, so io.run() must run
// before the error is seen. restart() is needed because run() returned once it ran out of work.
TEST(UdpReceiver, ModeMismatchesFailWithoutTouchingTheSocket) {
  asio::io_context io;
  auto receiver = UdpReceiver::create(UdpReceiverConfig::unicast("127.0.0.1:0"));
  ASSERT_TRUE(receiver.ok());
  std::vector<std::uint8_t> buffer(16);

  auto tried = receiver->try_receive(buffer);
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error().text(), "Socket is in sync mode. Call convert_to_async first");
  std::optional<std::string> async_error;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await receiver->receive_into_async(buffer);
        if (!r.ok()) async_error = r.error().text();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(async_error, "Socket is in sync mode. Call convert_to_async first");

  std::optional<std::error_code> wait_error;
  io.restart();
  receiver->async_wait_readable(
      asio::bind_executor(io, [&](std::error_code ec) { wait_error = ec; }));
  io.run();
  EXPECT_EQ(wait_error, std::error_code(asio::error::bad_descriptor));

  ASSERT_TRUE(receiver->convert_to_async(io).ok());
  auto blocking = receiver->receive(buffer);
  ASSERT_FALSE(blocking.ok());
  EXPECT_EQ(blocking.error().text(), "Socket is in async mode");
}

// All 100 datagrams are queued before the coroutine starts, and number 50 is empty. They should be
// read one non-blocking read at a time, in order. The coroutine is a single chain of steps, so its
// steps never overlap even with four threads running io.
TEST(UdpReceiver, AsyncReceivesQueuedThenWaitedDatagramsOnWorkerThreads) {
  asio::io_context io;
  auto receiver = UdpReceiver::create(UdpReceiverConfig::unicast("127.0.0.1:0"));
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(receiver->convert_to_async(io).ok());
  EXPECT_TRUE(receiver->is_async());
  const auto port = local_port(receiver->native_handle());

  // A backlog that is drained without waiting, then datagrams that arrive while it waits.
  constexpr int kQueued = 100;
  constexpr int kLater = 20;
  Peer peer;
  for (int i = 0; i < kQueued; ++i) {
    ASSERT_TRUE(peer.send_to(port, i == 50 ? std::string() : "datagram " + std::to_string(i)));
  }
  std::vector<std::string> received;
  // Atomic because a worker thread sets it and the main thread polls it; received and failure are
  // read only after the joins.
  std::atomic<bool> drained{false};
  std::optional<std::string> failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<std::uint8_t> buffer(kMaxDatagramBytes);
        while (received.size() < kQueued + kLater) {
          auto n = co_await receiver->receive_into_async(buffer);
          if (!n.ok()) {
            failure = n.error().text();
            co_return;
          }
          received.push_back(as_text({buffer.data(), *n}));
          if (received.size() == kQueued) drained = true;
        }
      },
      asio::detached);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { io.run(); });
  // The main thread waits up to 500 × 10 ms = 5 s for the backlog to drain, so the "later"
  // datagrams arrive while the coroutine is parked in async_wait.
  for (int wait = 0; wait < 500 && !drained; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < kLater; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(peer.send_to(port, "later " + std::to_string(i)));
  }
  // The coroutine is the io_context's only work, so each run() returns once it finishes after
  // datagram 120.
  for (auto& w : workers) w.join();  // the coroutine ends after the last datagram

  EXPECT_FALSE(failure.has_value()) << *failure;
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kQueued + kLater));
  for (int i = 0; i < kQueued; ++i) {
    EXPECT_EQ(received[i], i == 50 ? std::string() : "datagram " + std::to_string(i));
  }
  EXPECT_EQ(received.back(), "later " + std::to_string(kLater - 1));
}

// On an empty socket, try_receive succeeds with an empty optional, because would_block and
// try_again are not errors. One readiness wait followed by draining until that empty optional must
// take all 3 datagrams. run_for keeps a hung wait from stalling the suite.
TEST(UdpReceiver, DrainsWithWaitAndTryReceive) {
  asio::io_context io;
  auto receiver = UdpReceiver::create(UdpReceiverConfig::unicast("[::1]:0"));
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(receiver->convert_to_async(io).ok());
  std::vector<std::uint8_t> buffer(kMaxDatagramBytes);
  auto none = receiver->try_receive(buffer);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  Peer peer(AF_INET6);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.send_to(local_port(receiver->native_handle()), "x"));
  int drained = 0;
  receiver->async_wait_readable([&](std::error_code ec) {
    ASSERT_FALSE(ec);
    for (;;) {
      auto n = receiver->try_receive(buffer);
      ASSERT_TRUE(n.ok());
      if (!n->has_value()) break;
      ++drained;
    }
  });
  io.run_for(std::chrono::seconds(5));
  EXPECT_EQ(drained, 3);
}

TEST(UdpReceiver, CancelledReceiveConsumesNoDatagram) {
  asio::io_context io;
  auto receiver = UdpReceiver::create(UdpReceiverConfig::unicast("127.0.0.1:0"));
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(receiver->convert_to_async(io).ok());
  std::vector<std::uint8_t> buffer(kMaxDatagramBytes);

  std::optional<Result<std::size_t>> first;
  asio::cancellation_signal cancel;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        first = co_await receiver->receive_into_async(buffer);
      },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  // poll() runs only ready work and does not block: the coroutine finds nothing queued and parks
  // in async_wait.
  io.poll();  // now waiting for readiness
  ASSERT_FALSE(first.has_value());
  // The terminal cancel completes the readiness wait with an error code, which receive_into_async
  // returns as an error result and not as a length.
  cancel.emit(asio::cancellation_type::terminal);
  io.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->ok());

  Peer peer;
  // This is sent only after the cancelled receive has finished, so a second coroutine must be the
  // one to read it.
  ASSERT_TRUE(peer.send_to(local_port(receiver->native_handle()), "still here"));
  std::optional<Result<std::size_t>> second;
  io.restart();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        second = co_await receiver->receive_into_async(buffer);
      },
      asio::detached);
  io.run_for(std::chrono::seconds(5));
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->ok());
  EXPECT_EQ(as_text({buffer.data(), second->value()}), "still here");
}

// The soft RLIMIT_NOFILE is lowered to the current count plus 8, and up to 64 files are opened to
// use up the rest. duplicate_as_async then has no descriptor left and fails with EMFILE.
TEST(UdpReceiver, FailedConversionLeavesTheReceiverInSyncMode) {
  asio::io_context io;
  auto receiver = UdpReceiver::create(UdpReceiverConfig::unicast("127.0.0.1:0"));
  ASSERT_TRUE(receiver.ok());

  // Use up every descriptor the process may have, so the duplicate cannot be made.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(count_open_fds() + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 64; ++i) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  auto converted = receiver->convert_to_async(io);
  // The fillers are closed and the limit restored before any ASSERT runs: a failing assertion
  // returns early and would otherwise leave the process short of descriptors.
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_FALSE(converted.ok());
  EXPECT_EQ(converted.error().text(), platform::os_error_text(EMFILE));
  EXPECT_FALSE(receiver->is_async());
  Peer peer;
  ASSERT_TRUE(peer.send_to(local_port(receiver->native_handle()), "sync still works"));
  std::vector<std::uint8_t> buffer(64);
  auto n = receiver->receive(buffer);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(as_text({buffer.data(), *n}), "sync still works");
}

// Log lines, read from a child process's standard error.
struct LogCase {
  // Arguments passed to udp_probe after its path.
  std::vector<std::string> args;
  // Value given to ORLUNE_LOG, for example "info" or "udp_base=warn".
  const char* filter;
  // Expected messages, in order; every line must be at INFO level from the udp_base::udp_receiver
  // target.
  std::vector<std::string> messages;
  // The single line udp_probe prints on standard output, without its newline.
  std::string out;
};

// ORLUNE_LOG_STYLE=never is set so that lines_of and message_of see the lines as plain text.
// Standard output is compared exactly, with the newline the probe adds. The line count on standard
// error is asserted first, so an extra or missing log line fails before any messages are compared.
void expect_log(const LogCase& c) {
  std::vector<std::string> argv = {testing::helper_path("crates/udp_base/udp_probe")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  auto child = testing::run_child(argv, {std::string("ORLUNE_LOG=") + c.filter,
                                         "ORLUNE_LOG_STYLE=never"});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, c.out + "\n");
  auto lines = testing::lines_of(child.err);
  ASSERT_EQ(lines.size(), c.messages.size()) << child.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(" INFO  udp_base::udp_receiver] "), std::string::npos) << lines[i];
    EXPECT_EQ(testing::message_of(lines[i]), c.messages[i]);
  }
}

// "localhost" still logs both unicast lines, because create logs before bind_resolved fails.
// Multicast creation logs only when Info is enabled, so "warn" gives no lines, and a bad group
// fails before any logging. convert-twice logs one conversion line because the second call returns
// at once in Async mode. The c- commands use the C logger init, and the sender case expects no
// lines at all, even at trace.
TEST(UdpReceiverLog, WritesItsInfoLinesOnlyWhenEnabled) {
  const LogCase kCases[] = {
      {{"unicast-receiver", "127.0.0.1:0"},
       "info",
       {"Starting unicast receiver", "Binding to 127.0.0.1:0"},
       "ok"},
      {{"unicast-receiver", "localhost"},
       "info",
       {"Starting unicast receiver", "Binding to localhost"},
       "error: invalid socket address"},
      {{"unicast-receiver", "127.0.0.1:0"}, "warn", {}, "ok"},
      {{"unicast-receiver", "127.0.0.1:0"}, "udp_base=warn", {}, "ok"},
      {{"multicast-receiver", "0.0.0.0:0", "239.255.0.5", "127.0.0.1"}, "warn", {}, "ok"},
      {{"multicast-receiver", "0.0.0.0:0", "239.255.0.1:1", "127.0.0.1"},
       "info",
       {},
       "error: invalid IPv4 address syntax"},
      {{"convert-twice", "127.0.0.1:0"},
       "info",
       {"Starting unicast receiver", "Binding to 127.0.0.1:0", "Converted receiver to async mode"},
       "ok"},
      {{"c-unicast-receiver", "127.0.0.1:0"},
       "info",
       {"Starting unicast receiver", "Binding to 127.0.0.1:0"},
       "ok"},
      {{"c-unicast-receiver", "localhost:99999"},
       "info",
       {"Starting unicast receiver", "Binding to localhost:99999"},
       "null"},
      {{"c-unicast-sender", "127.0.0.1:0", "127.0.0.1:9"}, "trace", {}, "ok 1"},
  };
  for (const auto& c : kCases) {
    // Every case has at least two arguments, so args[1] exists.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.filter);
    expect_log(c);
  }
}

// At trace, a multicast receiver writes exactly one line: the receive-buffer message. The regex
// captures the old size, the size the kernel reports afterwards, and the requested size. The
// requested size must equal requested_receive_buffer(old), and the reported size must not be
// smaller than the old one.
TEST(UdpReceiverLog, MulticastWritesOneReceiveBufferLine) {
  auto child = testing::run_child(
      {testing::helper_path("crates/udp_base/udp_probe"), "multicast-receiver", "0.0.0.0:0",
       "239.255.0.6", "127.0.0.1"},
      {"ORLUNE_LOG=trace", "ORLUNE_LOG_STYLE=never"});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, "ok\n");
  auto lines = testing::lines_of(child.err);
  ASSERT_EQ(lines.size(), 1u) << child.err;
  EXPECT_NE(lines[0].find(" INFO  udp_base::udp_receiver] "), std::string::npos);
  std::smatch m;
  const std::string message = testing::message_of(lines[0]);
  ASSERT_TRUE(std::regex_match(message, m,
                               std::regex(R"(Kernel receive buffer size increased from (\d+) -> )"
                                          R"((\d+) \(requested: 2 x (\d+) but kernel may cap )"
                                          R"(requests\))")))
      << message;
  const int old_size = std::stoi(m[1]);
  EXPECT_EQ(std::stoi(m[3]), requested_receive_buffer(old_size));
  EXPECT_GE(std::stoi(m[2]), old_size);
}

}  // namespace
}  // namespace orl::udp
