#include "base/platform.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orl::platform {
namespace {

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
#if ORL_PLATFORM_WINDOWS
    int n = _write(fd, data, static_cast<unsigned>(size));
#else
    ssize_t n = ::write(fd, data, size);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_stderr(const char* data, std::size_t size) { write_all(2, data, size); }
void write_stdout(const char* data, std::size_t size) { write_all(1, data, size); }

bool stderr_is_terminal() {
#if ORL_PLATFORM_WINDOWS
  return _isatty(2) != 0;
#else
  return ::isatty(2) != 0;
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

}  // namespace orl::platform
