// UdpReceiver: a unicast receiver, or an IPv4 multicast receiver that is a member of one group
// on one interface from construction until destruction.
//
// A receiver starts in Sync mode, where receive() blocks the calling thread. convert_to_async()
// moves it, once and for good, onto an asio::io_context that the caller owns and runs (with as
// many worker threads as it likes); from then on datagrams are taken by waiting for readiness
// and reading without blocking until the socket would block:
//
//   // coroutine style: one datagram per call; while datagrams are queued each call is a single
//   // non-blocking read, the reactor is only involved when the queue is empty.
//   for (;;) {
//     auto n = co_await receiver.receive_into_async(buffer);
//     ...
//   }
//
//   // handler style: wait, then drain.
//   receiver.async_wait_readable([&](std::error_code ec) {
//     while (auto n = receiver.try_receive(buffer); n.ok() && *n) { ... }
//     ... wait again ...
//   });
//
// A receive that is abandoned (cancelled, or its coroutine destroyed) while waiting consumes no
// datagram: reading only happens right after readiness, on the same resumption.
//
// Thread affinity: no locking; one thread (or one strand of handlers) uses a receiver at a time.
// The receiver must be destroyed before the io_context it was converted onto; destruction needs
// no running context. Pending operations refer to the receiver: it is neither moved nor destroyed
// while one runs, except by stopping or destroying the io_context, which abandons them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include "base/result.h"
#include "crates/udp_base/config.h"
#include "crates/udp_base/modes.h"

namespace orl::udp {

inline constexpr const char* kReceiverLogTarget = "udp_base::udp_receiver";
inline constexpr const char* kSyncModeText = "Socket is in sync mode. Call convert_to_async first";
inline constexpr const char* kAsyncModeText = "Socket is in async mode";
// Multicast receivers ask for a kernel receive buffer of at least this many bytes.
inline constexpr int kMinReceiveBufferBytes = 2 * 1024 * 1024;
// The largest UDP payload over IPv4: a buffer of this size holds any datagram it can carry.
inline constexpr std::size_t kMaxDatagramBytes = 65507;

// The receive-buffer size a multicast receiver requests, given the current one: never less
// than before, and at least kMinReceiveBufferBytes.
constexpr int requested_receive_buffer(int current) {
  return current > kMinReceiveBufferBytes ? current : kMinReceiveBufferBytes;
}

class UdpReceiver {
 public:
  // A joined group: (group, interface), and the process that joined it. A child made by fork
  // shares the socket, and with it the membership, with its parent: a receiver destroyed in
  // such a child only closes its own descriptor and leaves the group to the parent.
  struct Membership {
    in_addr group;
    in_addr interface;
    platform::MakingProcess joined_by;
  };

  // Opens, configures and binds the socket (and joins the group) as the configuration says.
  // Returns the receiver in Sync mode; a failure leaves no socket open.
  static Result<UdpReceiver> create(const UdpReceiverConfig& config);

  UdpReceiver(UdpReceiver&& other) noexcept;
  UdpReceiver& operator=(UdpReceiver&& other) noexcept;
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;
  // Leaves the group (ignoring a failure; not in a forked child, see Membership), then closes
  // the socket.
  ~UdpReceiver();

  // Moves the socket onto `io` (a non-blocking close-on-exec duplicate registered with its
  // reactor) and closes the blocking handle; the membership carries over. Does nothing in Async
  // mode. On failure the receiver stays usable in Sync mode.
  Status convert_to_async(asio::io_context& io);

  // Async mode: waits until a datagram is there, writes it to the start of `buffer` and yields
  // its length. Spurious readiness is absorbed. The receiver must outlive the coroutine.
  asio::awaitable<Result<std::size_t>> receive_into_async(std::span<std::uint8_t> buffer);

  // Async mode: one non-blocking read. The datagram's length, or none when nothing is queued.
  Result<std::optional<std::size_t>> try_receive(std::span<std::uint8_t> buffer);

  // Async mode: completes (signature void(std::error_code)) when the socket is readable or the
  // wait is cancelled; any asio completion token. In Sync mode it completes at once, through
  // the handler's associated executor, with asio::error::bad_descriptor.
  template <typename WaitToken>
  auto async_wait_readable(WaitToken&& token) {
    return asio::async_initiate<WaitToken, void(std::error_code)>(
        [this](auto handler) {
          if (socket_.is_async()) {
            socket_.async_socket().async_wait(asio::socket_base::wait_read, std::move(handler));
            return;
          }
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [handler = std::move(handler)]() mutable {
            std::move(handler)(std::error_code(asio::error::bad_descriptor));
          });
        },
        token);
  }

  // Sync mode: blocks until a datagram arrives, writes it to the start of `buffer` and returns
  // its length (a longer datagram is cut to the buffer).
  Result<std::size_t> receive(std::span<std::uint8_t> buffer);

  bool is_async() const { return socket_.is_async(); }
  const std::optional<Membership>& multicast() const { return multicast_; }
  platform::SocketHandle native_handle() { return socket_.native_handle(); }

 private:
  UdpReceiver(Socket socket, std::optional<Membership> multicast)
      : socket_(std::move(socket)), multicast_(multicast) {}
  void leave_group();

  Socket socket_;
  std::optional<Membership> multicast_;
};

}  // namespace orl::udp
