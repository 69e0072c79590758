#include "crates/udp_base/udp_receiver.h"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "base/platform.h"
#include "crates/udp_base/address.h"
#include "logging_utils/log.h"

namespace orl::udp {
namespace {

Result<UdpReceiver::Membership> parse_membership(const MulticastReceiverConfig& config) {
  auto group = parse_ipv4(config.group_addr);
  if (!group) return Error(kInvalidIpv4Text);
  auto interface = parse_ipv4(config.interface_addr);
  if (!interface) return Error(kInvalidIpv4Text);
  return UdpReceiver::Membership{*group, *interface, {}};
}

ip_mreq membership_request(const UdpReceiver::Membership& membership) {
  ip_mreq request{};
  request.imr_multiaddr = membership.group;
  request.imr_interface = membership.interface;
  return request;
}

}  // namespace

Result<UdpReceiver> UdpReceiver::create(const UdpReceiverConfig& config) {
  if (const auto* unicast = std::get_if<UdpReceiverConfig::Unicast>(&config.value)) {
    ORL_INFO(kReceiverLogTarget, "Starting unicast receiver");
    ORL_INFO(kReceiverLogTarget, "Binding to {}", unicast->bind_addr);
    // Unicast (and broadcast) only: a group that another socket of the host joined is not
    // for this receiver, though Linux would deliver it on the port.
    ORL_ASSIGN_OR_RETURN(auto handle, bind_resolved(unicast->bind_addr, hear_only_joined_groups));
    return UdpReceiver(Socket(std::move(handle)), std::nullopt);
  }

  const auto& multicast = std::get<MulticastReceiverConfig>(config.value);
  ORL_ASSIGN_OR_RETURN(auto membership, parse_membership(multicast));
  auto bind_address = parse_socket_address(multicast.bind_addr);
  if (!bind_address) return Error(kInvalidSocketAddressText);

  // From here on every failure closes the socket on the way out. The socket is always IPv4:
  // an IPv6 bind address fails at the bind.
  Socket socket(UniqueSocket(platform::open_datagram_socket(AF_INET)));
  const platform::SocketHandle handle = socket.native_handle();
  if (handle == platform::kInvalidSocket) return last_socket_error_value();
  ORL_TRY(set_int_option(handle, SOL_SOCKET, SO_REUSEADDR, 1));
#if defined(SO_REUSEPORT)
  if constexpr (platform::kHasReusePort) {
    ORL_TRY(set_int_option(handle, SOL_SOCKET, SO_REUSEPORT, 1));
  }
#endif
  // Point groups arrive in bursts; a larger kernel queue rides them out. Never shrink it.
  ORL_ASSIGN_OR_RETURN(int old_size, get_int_option(handle, SOL_SOCKET, SO_RCVBUF));
  const int requested = requested_receive_buffer(old_size);
  ORL_TRY(set_int_option(handle, SOL_SOCKET, SO_RCVBUF, requested));
  if (log::enabled(log::Level::Info, kReceiverLogTarget)) {
    ORL_ASSIGN_OR_RETURN(int new_size, get_int_option(handle, SOL_SOCKET, SO_RCVBUF));
    ORL_INFO(kReceiverLogTarget,
             "Kernel receive buffer size increased from {} -> {} (requested: 2 x {} but kernel "
             "may cap requests)",
             old_size, new_size, requested);
  }
  // Two receivers on one port for two sensors would otherwise each get the other's stream.
  ORL_TRY(hear_only_joined_groups(handle, AF_INET));
  if (::bind(handle, bind_address->data(), bind_address->size()) != 0) {
    return last_socket_error_value();
  }
  const ip_mreq request = membership_request(membership);
  if (::setsockopt(handle, IPPROTO_IP, IP_ADD_MEMBERSHIP,
                   reinterpret_cast<const char*>(&request), sizeof request) != 0) {
    return last_socket_error_value();
  }
  return UdpReceiver(std::move(socket), membership);
}

UdpReceiver::UdpReceiver(UdpReceiver&& other) noexcept
    : socket_(std::move(other.socket_)),
      multicast_(std::exchange(other.multicast_, std::nullopt)) {}

UdpReceiver& UdpReceiver::operator=(UdpReceiver&& other) noexcept {
  if (this != &other) {
    leave_group();
    socket_ = std::move(other.socket_);
    multicast_ = std::exchange(other.multicast_, std::nullopt);
  }
  return *this;
}

UdpReceiver::~UdpReceiver() { leave_group(); }

void UdpReceiver::leave_group() {
  if (!multicast_) return;
  if (multicast_->joined_by.forked_away()) {
    multicast_.reset();
    return;
  }
  // A failure to leave is of no use to anyone: the socket closes next, which leaves anyway.
  const ip_mreq request = membership_request(*multicast_);
  (void)::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_DROP_MEMBERSHIP,
                     reinterpret_cast<const char*>(&request), sizeof request);
  multicast_.reset();
}

Status UdpReceiver::convert_to_async(asio::io_context& io) {
  if (socket_.is_async()) return {};
  ORL_ASSIGN_OR_RETURN(auto async_socket, socket_.duplicate_as_async(io));
  // The blocking handle closes here; the membership stays with the socket, open through the
  // duplicate.
  socket_ = std::move(async_socket);
  ORL_INFO(kReceiverLogTarget, "Converted receiver to async mode");
  return {};
}

Result<std::optional<std::size_t>> UdpReceiver::try_receive(std::span<std::uint8_t> buffer) {
  if (!socket_.is_async()) return Error(kSyncModeText);
  std::error_code ec;
  std::size_t n = socket_.async_socket().receive(asio::buffer(buffer.data(), buffer.size()), 0, ec);
  if (!ec) return std::optional<std::size_t>(n);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    return std::optional<std::size_t>();
  }
  return error_value(ec);
}

asio::awaitable<Result<std::size_t>> UdpReceiver::receive_into_async(
    std::span<std::uint8_t> buffer) {
  if (!socket_.is_async()) co_return Error(kSyncModeText);
  for (;;) {
    auto received = try_receive(buffer);
    if (!received.ok()) co_return std::move(received).error();
    if (received.value()) co_return *received.value();
    // Nothing queued (or the readiness was spurious): wait for the next datagram.
    std::error_code ec;
    co_await socket_.async_socket().async_wait(asio::socket_base::wait_read,
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return error_value(ec);
  }
}

Result<std::size_t> UdpReceiver::receive(std::span<std::uint8_t> buffer) {
  if (socket_.is_async()) return Error(kAsyncModeText);
  sockaddr_storage from{};
  socklen_t from_length = sizeof from;
#if ORL_PLATFORM_WINDOWS
  int n = ::recvfrom(socket_.native_handle(), reinterpret_cast<char*>(buffer.data()),
                     static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from),
                     &from_length);
#else
  ssize_t n = ::recvfrom(socket_.native_handle(), buffer.data(), buffer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), &from_length);
#endif
  if (n < 0) return last_socket_error_value();
  return static_cast<std::size_t>(n);
}

}  // namespace orl::udp
