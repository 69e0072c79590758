// Owners of operating-system handles, and the retry of system calls that a signal interrupts.
//
//   UniqueFd      a file descriptor (a CRT descriptor on Windows)
//   UniqueSocket  a socket handle (an int on POSIX systems, a SOCKET on Windows)
//
// Both are UniqueHandle<Traits>: move-only, they close what they own when they go (errors
// ignored), or earlier through close(), which reports the system's error.
//
// Every handle they take lies above the standard streams. The library opens nothing before it
// has made sure that 0, 1 and 2 are open (platform::reserve_standard_streams), and a descriptor
// that the system still handed out as 0, 1 or 2 (another thread closed a stream meanwhile) is
// moved up first. Frame summaries, warnings and log lines are written to descriptors 1 and 2 by
// number, and must never land in a recording or on a socket.
#pragma once

#include <cerrno>
#include <utility>

#include "base/platform.h"
#include "base/result.h"

namespace orl {

// Runs `call` (a system call wrapped in a lambda) again for as long as it fails with EINTR:
// returns a negative value with errno set to EINTR. Returns the last call's result, with
// errno as that call left it.
//
//   const ssize_t n = retry_on_eintr([&] { return ::read(fd, buffer, size); });
//
// Not for close: see platform::close_descriptor.
template <typename Call>
auto retry_on_eintr(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Traits: `Handle`, the value `kInvalid` that owns nothing, `int close(Handle)` that returns 0
// or the system's error number, and `Handle adopt(Handle)` that moves a new handle off the
// standard streams (kInvalid, with errno set, when it cannot).
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;
  static constexpr Handle kInvalid = Traits::kInvalid;

  UniqueHandle() noexcept = default;
  // Takes ownership of `handle`; kInvalid (a failed open, say) leaves nothing owned, as does a
  // low descriptor that cannot be moved up (it is closed; errno tells why).
  explicit UniqueHandle(Handle handle) noexcept : handle_(Traits::adopt(handle)) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  bool valid() const noexcept { return handle_ != kInvalid; }
  Handle get() const noexcept { return handle_; }

  // Gives the handle up without closing it.
  [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, kInvalid); }

  // Closes the handle owned so far, if any (errors ignored), and takes `handle`.
  void reset(Handle handle = kInvalid) noexcept {
    const Handle old = std::exchange(handle_, Traits::adopt(handle));
    if (old != kInvalid) (void)Traits::close(old);
  }

  // Closes the handle now and reports the system's error. Nothing is owned afterwards,
  // whatever the outcome: a close that failed is not tried again.
  Status close() {
    if (!valid()) return {};
    const int error = Traits::close(release());
    if (error != 0) return Error(platform::os_error_text(error));
    return {};
  }

 private:
  Handle handle_ = kInvalid;
};

struct FdTraits {
  using Handle = int;
  static constexpr Handle kInvalid = -1;
  static int close(Handle fd) noexcept { return platform::close_descriptor(fd); }
  static Handle adopt(Handle fd) noexcept { return platform::move_above_standard_streams(fd); }
};

struct SocketTraits {
  using Handle = platform::SocketHandle;
  static constexpr Handle kInvalid = platform::kInvalidSocket;
  static int close(Handle socket) noexcept { return platform::close_socket(socket); }
#if ORL_PLATFORM_WINDOWS
  // A SOCKET is no descriptor number: it can never be taken for a standard stream.
  static Handle adopt(Handle socket) noexcept { return socket; }
#else
  static Handle adopt(Handle socket) noexcept {
    return platform::move_above_standard_streams(socket);
  }
#endif
};

using UniqueFd = UniqueHandle<FdTraits>;
using UniqueSocket = UniqueHandle<SocketTraits>;

#if !ORL_PLATFORM_WINDOWS
// open(2) of `path` with `flags` and `mode`, once the standard streams are open (see
// platform::reserve_standard_streams), again for as long as a signal interrupts it. On failure
// nothing is owned and errno tells why.
inline UniqueFd open_file(const char* path, int flags, mode_t mode = 0) {
  platform::reserve_standard_streams();
  return UniqueFd(retry_on_eintr([&] { return ::open(path, flags, mode); }));
}
#endif

}  // namespace orl
