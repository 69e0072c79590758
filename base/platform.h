// Platform differences in one place. Linux x86-64 is what is built and tested; the Windows and
// macOS branches keep the differences the library knows about (Winsock, no SO_REUSEPORT on
// Windows, standard handles) visible at a single spot.
#pragma once

#if defined(_WIN32)
#define ORL_PLATFORM_WINDOWS 1
#define ORL_EXPORT __declspec(dllexport)
#else
#define ORL_PLATFORM_WINDOWS 0
#define ORL_EXPORT __attribute__((visibility("default")))
#endif

#if ORL_PLATFORM_WINDOWS
#include <winsock2.h>
#include <ws2tcpip.h>
#include <io.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

namespace orl::platform {

#if ORL_PLATFORM_WINDOWS
using SocketHandle = SOCKET;
inline constexpr SocketHandle kInvalidSocket = INVALID_SOCKET;
// Windows has no port reuse; address reuse alone lets several receivers share a group.
inline constexpr bool kHasReusePort = false;
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
inline constexpr bool kHasReusePort = true;
#endif

// The calling process. A child made by fork gets another value than its parent, while it holds
// a copy of the parent's memory: objects that own threads, or kernel state the child shares
// with the parent (a socket's group membership, an epoll set), compare it with the value they
// saw when they were made, and leave the parent's threads and state alone in a forked child.
#if ORL_PLATFORM_WINDOWS
using ProcessId = unsigned long;
#else
using ProcessId = pid_t;
#endif
ProcessId current_process();

// The process an object was made in: a member of such objects, asked whether the object is
// a forked child's copy.
class MakingProcess {
 public:
  bool forked_away() const { return current_process() != id_; }

 private:
  ProcessId id_ = current_process();
};

// Writes all of `data` to the process's standard error (fd 2 / the standard-error handle),
// bypassing any stdio or interpreter-level stream. Errors are ignored.
void write_stderr(const char* data, std::size_t size);
// The same for standard output (fd 1 / the standard-output handle).
void write_stdout(const char* data, std::size_t size);
// Whether standard error is a terminal.
bool stderr_is_terminal();

// Opens the null device onto each of descriptors 0, 1 and 2 that is closed, so that the next
// descriptor the process opens lies above them, and text written to a closed standard stream
// goes nowhere. Called before the library opens anything: a file, a socket, a runtime's event
// descriptors (which another library opens). A process started with a standard stream closed
// would otherwise hand that number to the library's next descriptor, and log lines written by
// number from other threads would land in it (a recording, a socket) before it could be moved;
// or a descriptor the library does not own (an event descriptor) would be replaced when the
// program later points that stream elsewhere. Three system calls when all three are open;
// errno is kept. Where the null device cannot be opened, nothing changes and
// move_above_standard_streams below is what is left.
void reserve_standard_streams();

// Moves a descriptor that landed on 0, 1 or 2 (possible when the process started with a
// standard stream closed) to the lowest free descriptor from 3 on, close-on-exec, and closes the
// low one. Anything written to the standard streams, log lines included, would otherwise go
// into that file or socket. Other values, -1 included, come back unchanged. On failure returns
// -1 with errno set, and the low descriptor is closed all the same.
int move_above_standard_streams(int fd);

// Closes a file descriptor; 0 or the error number. EINTR counts as closed: Linux releases the
// descriptor even then, and closing it again could close one that another thread has just
// opened.
int close_descriptor(int fd);

// The operating system's description of an error number followed by " (os error N)".
std::string os_error_text(int error_number);
// The last socket error of the calling thread (errno, or WSAGetLastError()).
int last_socket_error();

// Datagram sockets. Every handle these return is kept from child processes (close-on-exec,
// or not inheritable on Windows). On failure they return kInvalidSocket or a non-zero error
// number, and last_socket_error() tells why.

// A new UDP socket of the address family (AF_INET, AF_INET6).
SocketHandle open_datagram_socket(int family);
// A second handle on the same socket.
SocketHandle duplicate_socket(SocketHandle handle);
// Switches the handle's blocking mode; 0 or an error number.
int set_non_blocking(SocketHandle handle, bool non_blocking);
// Closes the handle; 0 or an error number (on POSIX systems as close_descriptor does).
int close_socket(SocketHandle handle);
// Whether an error number means "the call would block" / "connection refused".
bool is_would_block(int error_number);
bool is_connection_refused(int error_number);

}  // namespace orl::platform
