#include "base/platform.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/os_handle.h"

namespace orl::platform {
namespace {

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
#if ORL_PLATFORM_WINDOWS
    const int n = retry_on_eintr([&] { return _write(fd, data, static_cast<unsigned>(size)); });
#else
    const ssize_t n = retry_on_eintr([&] { return ::write(fd, data, size); });
#endif
    if (n < 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Opens the null device until a descriptor lands above the standard streams: an open takes the
// lowest free descriptor, so each one before fills a closed standard stream. Three fill them
// all, unless another thread closes one meanwhile, which is the program's own affair. The
// descriptors that fill a stream stay open and inheritable: from now on they are the process's
// own standard streams, as if it had been started with them pointing at the null device.
void fill_standard_streams() {
  for (int opens = 0; opens < 3; ++opens) {
#if ORL_PLATFORM_WINDOWS
    const int fd = ::_open("NUL", _O_RDWR);
#else
    const int fd = retry_on_eintr([] { return ::open("/dev/null", O_RDWR | O_NOCTTY); });
#endif
    if (fd < 0) return;
    if (fd > 2) {
      (void)close_descriptor(fd);
      return;
    }
  }
}

}  // namespace

ProcessId current_process() {
#if ORL_PLATFORM_WINDOWS
  return GetCurrentProcessId();
#else
  return ::getpid();
#endif
}

void write_stderr(const char* data, std::size_t size) { write_all(2, data, size); }
void write_stdout(const char* data, std::size_t size) { write_all(1, data, size); }

bool stderr_is_terminal() {
#if ORL_PLATFORM_WINDOWS
  return _isatty(2) != 0;
#else
  return ::isatty(2) != 0;
#endif
}

void reserve_standard_streams() {
  const int saved_errno = errno;
#if ORL_PLATFORM_WINDOWS
  // The CRT has no probe that is safe on a closed descriptor (it calls its invalid-parameter
  // handler): the filling finds out by itself, at the cost of an open and a close.
  fill_standard_streams();
#else
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      fill_standard_streams();
      break;
    }
  }
#endif
  errno = saved_errno;
}

int move_above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
#if ORL_PLATFORM_WINDOWS
  // _dup takes the lowest free descriptor: hold the low ones it hands out until one is above.
  // Each pass holds another of the three low descriptors, so there are three at most.
  int held[3];
  int count = 0;
  int moved = fd;
  while (moved >= 0 && moved <= 2) {
    held[count++] = moved;
    moved = ::_dup(fd);
  }
  const int error = errno;
  for (int i = 0; i < count; ++i) (void)::_close(held[i]);
  if (moved < 0) errno = error;
  return moved;
#else
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  (void)close_descriptor(fd);
  if (moved < 0) errno = error;
  return moved;
#endif
}

int close_descriptor(int fd) {
#if ORL_PLATFORM_WINDOWS
  return ::_close(fd) == 0 ? 0 : errno;
#else
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
#endif
}

std::string os_error_text(int error_number) {
  char buf[256];
  const char* text = buf;
#if ORL_PLATFORM_WINDOWS
  strerror_s(buf, sizeof buf, error_number);
#else
  // GNU strerror_r may return a static string instead of filling buf.
  auto r = strerror_r(error_number, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(r), char*>) {
    text = r;
  } else {
    if (r != 0) fmt::format_to_n(buf, sizeof buf - 1, "Unknown error {}", error_number);
  }
#endif
  return fmt::format("{} (os error {})", text, error_number);
}

int last_socket_error() {
#if ORL_PLATFORM_WINDOWS
  return WSAGetLastError();
#else
  return errno;
#endif
}

SocketHandle open_datagram_socket(int family) {
  reserve_standard_streams();
#if ORL_PLATFORM_WINDOWS
  return ::WSASocketW(family, SOCK_DGRAM, 0, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#elif defined(SOCK_CLOEXEC)
  return ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#else
  SocketHandle handle = ::socket(family, SOCK_DGRAM, 0);
  if (handle != kInvalidSocket && ::fcntl(handle, F_SETFD, FD_CLOEXEC) != 0) {
    int error = errno;
    ::close(handle);
    errno = error;
    return kInvalidSocket;
  }
  return handle;
#endif
}

SocketHandle duplicate_socket(SocketHandle handle) {
#if ORL_PLATFORM_WINDOWS
  WSAPROTOCOL_INFOW info;
  if (::WSADuplicateSocketW(handle, ::GetCurrentProcessId(), &info) != 0) return kInvalidSocket;
  return ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#else
  reserve_standard_streams();
  return ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
#endif
}

int set_non_blocking(SocketHandle handle, bool non_blocking) {
#if ORL_PLATFORM_WINDOWS
  u_long mode = non_blocking ? 1 : 0;
  return ::ioctlsocket(handle, FIONBIO, &mode) == 0 ? 0 : ::WSAGetLastError();
#else
  int flags = ::fcntl(handle, F_GETFL, 0);
  if (flags < 0) return errno;
  flags = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(handle, F_SETFL, flags) == 0 ? 0 : errno;
#endif
}

int close_socket(SocketHandle handle) {
#if ORL_PLATFORM_WINDOWS
  return ::closesocket(handle) == 0 ? 0 : ::WSAGetLastError();
#else
  return close_descriptor(handle);
#endif
}

bool is_would_block(int error_number) {
#if ORL_PLATFORM_WINDOWS
  return error_number == WSAEWOULDBLOCK;
#else
  return error_number == EAGAIN || error_number == EWOULDBLOCK;
#endif
}

bool is_connection_refused(int error_number) {
#if ORL_PLATFORM_WINDOWS
  return error_number == WSAECONNREFUSED;
#else
  return error_number == ECONNREFUSED;
#endif
}

}  // namespace orl::platform
