// Socket: the two modes of a UDP socket.
//
//   Sync   a blocking socket handle. Every receiver and sender starts here.
//   Async  a non-blocking duplicate of that handle, assigned to an asio::ip::udp::socket on an
//          io_context that the caller owns; asynchronous operations wait for readiness there.
//
// Destroying a Socket closes it; an Async socket first leaves its io_context's reactor, so it
// must be destroyed before that io_context (the destroying thread need not run the context).
#pragma once

#include <utility>
#include <variant>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "base/os_handle.h"
#include "base/platform.h"
#include "base/result.h"

namespace orl::udp {

class Socket {
 public:
  // Takes ownership of a blocking handle.
  explicit Socket(UniqueSocket handle) : state_(std::move(handle)) {}
  Socket(Socket&&) noexcept = default;
  Socket& operator=(Socket&&) noexcept = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() = default;

  bool is_async() const { return state_.index() == 1; }
  platform::SocketHandle native_handle();

  // Async mode only.
  asio::ip::udp::socket& async_socket() { return std::get<1>(state_); }

  // A new Async socket on a close-on-exec duplicate of this Sync socket's handle: the bound
  // address and any group membership carry over. This socket is left as it was; on failure the
  // duplicate is closed.
  Result<Socket> duplicate_as_async(asio::io_context& io);

 private:
  explicit Socket(asio::ip::udp::socket&& socket) : state_(std::move(socket)) {}

  std::variant<UniqueSocket, asio::ip::udp::socket> state_;
};

}  // namespace orl::udp
