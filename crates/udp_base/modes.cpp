#include "crates/udp_base/modes.h"

#include "crates/udp_base/address.h"

namespace orl::udp {

platform::SocketHandle Socket::native_handle() {
  if (is_async()) return std::get<1>(state_).native_handle();
  return std::get<0>(state_).get();
}

Result<Socket> Socket::duplicate_as_async(asio::io_context& io) {
  UniqueSocket duplicate(platform::duplicate_socket(std::get<0>(state_).get()));
  if (!duplicate.valid()) return last_socket_error_value();
  if (int error = platform::set_non_blocking(duplicate.get(), true); error != 0) {
    return Error(platform::os_error_text(error));
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(duplicate.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return last_socket_error_value();
  }
  auto protocol = local.ss_family == AF_INET6 ? asio::ip::udp::v6() : asio::ip::udp::v4();

  asio::ip::udp::socket socket(io);
  std::error_code ec;
  socket.assign(protocol, duplicate.get(), ec);
  if (ec) return error_value(ec);  // not taken over: `duplicate` still closes it
  // The asio socket owns the handle now.
  (void)duplicate.release();
  // Tells asio the handle is non-blocking, so its synchronous receive returns would_block
  // instead of polling.
  socket.non_blocking(true, ec);
  if (ec) return error_value(ec);
  return Socket(std::move(socket));
}

}  // namespace orl::udp
