#include "base/os_handle.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/testing/child_process.h"

namespace orl {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  int fds[2] = {-1, -1};
};

TEST(UniqueFd, ClosesWhatItOwnsWhenItGoes) {
  Pipe p;
  {
    UniqueFd read_end(p.fds[0]);
    UniqueFd write_end(p.fds[1]);
    EXPECT_TRUE(read_end.valid());
    EXPECT_EQ(read_end.get(), p.fds[0]);
  }
  EXPECT_FALSE(is_open(p.fds[0]));
  EXPECT_FALSE(is_open(p.fds[1]));
}

TEST(UniqueFd, OwnsNothingByDefaultOrForAFailedOpen) {
  UniqueFd none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.get(), -1);
  UniqueFd failed(::open("/nonexistent/orl_os_handle_test", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(failed.valid());
  EXPECT_TRUE(failed.close().ok());
}

TEST(UniqueFd, MoveHandsOwnershipOver) {
  Pipe p;
  UniqueFd write_end(p.fds[1]);
  UniqueFd a(p.fds[0]);
  UniqueFd b(std::move(a));
  EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(b.get(), p.fds[0]);

  // Assigning closes what the target owned before.
  UniqueFd c(std::move(write_end));
  c = std::move(b);
  EXPECT_FALSE(is_open(p.fds[1]));
  EXPECT_TRUE(is_open(p.fds[0]));
  EXPECT_EQ(c.get(), p.fds[0]);
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosing) {
  Pipe p;
  UniqueFd write_end(p.fds[1]);
  int released = -1;
  {
    UniqueFd read_end(p.fds[0]);
    released = read_end.release();
    EXPECT_FALSE(read_end.valid());
  }
  EXPECT_EQ(released, p.fds[0]);
  EXPECT_TRUE(is_open(released));
  EXPECT_EQ(::close(released), 0);
}

TEST(UniqueFd, ResetClosesTheOldAndTakesTheNew) {
  Pipe p;
  UniqueFd fd(p.fds[0]);
  fd.reset(p.fds[1]);
  EXPECT_FALSE(is_open(p.fds[0]));
  EXPECT_EQ(fd.get(), p.fds[1]);
  fd.reset();
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(is_open(p.fds[1]));
}

TEST(UniqueFd, CloseReportsTheSystemsErrorAndOwnsNothingAfter) {
  Pipe p;
  UniqueFd fd(p.fds[0]);
  EXPECT_TRUE(fd.close().ok());
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(is_open(p.fds[0]));
  EXPECT_TRUE(fd.close().ok());  // nothing left to close

  // A descriptor closed behind the owner's back.
  UniqueFd stale(p.fds[1]);
  ASSERT_EQ(::close(p.fds[1]), 0);
  const Status status = stale.close();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), platform::os_error_text(EBADF));
  EXPECT_FALSE(stale.valid());
}

TEST(UniqueSocket, ClosesTheSocketWhenItGoes) {
  platform::SocketHandle handle = platform::kInvalidSocket;
  {
    UniqueSocket socket(platform::open_datagram_socket(AF_INET));
    ASSERT_TRUE(socket.valid());
    handle = socket.get();
    EXPECT_TRUE(is_open(handle));
  }
  EXPECT_FALSE(is_open(handle));
}

// The second line of defence: a descriptor opened by someone else on 0, 1 or 2 (the process
// started with its standard streams closed, or another thread closed one) is moved up by the
// owners, so that nothing written to the standard streams by number reaches their files or
// sockets. Run in a forked child, whose descriptors the test may close.
TEST(UniqueHandle, NeverOwnsAStandardStreamsDescriptor) {
  const auto result = testing::run_forked([] {
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return 10;
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    UniqueSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    UniqueFd reset_one;
    reset_one.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int owned[] = {file.get(), read_end.get(), write_end.get(), socket.get(),
                         reset_one.get()};
    for (int fd : owned) {
      if (fd < 3 || !is_open(fd)) return 11;
    }
    for (int fd = 0; fd <= 2; ++fd) {
      if (is_open(fd)) return 20 + fd;
    }
    return 0;
  });
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
}

// The first line: before the library opens anything, each closed standard stream is opened onto
// the null device, so that no descriptor of the library is ever 0, 1 or 2, not even for the
// instant before a move, and what is written to a closed stream goes nowhere. Streams that are
// open stay as they are.
TEST(ReserveStandardStreams, ClosedStreamsGetTheNullDeviceBeforeEveryOpen) {
  struct Case {
    const char* name;
    bool closed[3];
  };
  const Case kCases[] = {
      {"0", {true, false, false}},
      {"1", {false, true, false}},
      {"2", {false, false, true}},
      {"1 and 2", {false, true, true}},
      {"all three", {true, true, true}},
      {"none", {false, false, false}},
  };
  struct Opener {
    const char* name;
    int (*open)(int socket);  // `socket`: one made before the streams were closed
  };
  const Opener kOpeners[] = {
      {"open_file",
       [](int) { return open_file("/dev/zero", O_RDONLY | O_CLOEXEC).release(); }},
      {"open_datagram_socket", [](int) { return platform::open_datagram_socket(AF_INET); }},
      {"duplicate_socket", [](int socket) { return platform::duplicate_socket(socket); }},
  };
  for (const auto& c : kCases) {
    for (const auto& opener : kOpeners) {
      SCOPED_TRACE(std::string(c.name) + " closed, " + opener.name);
      const auto result = testing::run_forked([&] {
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int marker[2] = {-1, -1};  // an open stream is this pipe, and must stay it
        if (socket < 3 || ::pipe(marker) != 0) return 10;
        for (int fd = 0; fd <= 2; ++fd) {
          if (c.closed[fd]) {
            ::close(fd);
          } else if (::dup2(marker[1], fd) != fd) {
            return 11;
          }
        }
        if (opener.open(socket) < 3) return 12;
        char link[64];
        for (int std_fd = 0; std_fd <= 2; ++std_fd) {
          const std::string path = "/proc/self/fd/" + std::to_string(std_fd);
          const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
          if (n < 0) return 20 + std_fd;
          const std::string target(link, static_cast<std::size_t>(n));
          struct stat st {}, pipe_st {};
          ::fstat(std_fd, &st);
          ::fstat(marker[1], &pipe_st);
          const bool is_marker = st.st_ino == pipe_st.st_ino && st.st_dev == pipe_st.st_dev;
          if (c.closed[std_fd] ? target != "/dev/null" : !is_marker) return 30 + std_fd;
        }
        // A log line for a stream that was closed goes into the null device.
        if (c.closed[2] && ::write(2, "x", 1) != 1) return 40;
        return 0;
      });
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_code, 0);
    }
  }
}

TEST(UniqueHandle, ALowDescriptorThatCannotMoveIsClosedAndNotOwned) {
  const auto result = testing::run_forked([] {
    ::close(1);
    // No descriptor from 3 on is allowed: the one that lands on 1 cannot move.
    const rlimit limit{3, 3};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    UniqueFd file(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (file.valid()) return 11;
    if (errno != EINVAL && errno != EMFILE) return 12;
    return is_open(1) ? 13 : 0;
  });
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(RetryOnEintr, RepeatsOnlyWhileInterrupted) {
  struct Case {
    const char* name;
    int interruptions;  // calls that fail with EINTR first
    int final_errno;    // then the call fails with this, or succeeds when 0
    int expected_result;
  };
  const Case kCases[] = {
      {"succeeds at once", 0, 0, 7},
      {"interrupted twice", 2, 0, 7},
      {"fails otherwise at once", 0, EIO, -1},
      {"interrupted, then fails otherwise", 3, EAGAIN, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const int result = retry_on_eintr([&] {
      ++calls;
      if (calls <= c.interruptions) {
        errno = EINTR;
        return -1;
      }
      if (c.final_errno != 0) {
        errno = c.final_errno;
        return -1;
      }
      return 7;
    });
    EXPECT_EQ(result, c.expected_result);
    EXPECT_EQ(calls, c.interruptions + 1);
    if (c.final_errno != 0) {
      EXPECT_EQ(errno, c.final_errno);
    }
  }
}

// A signal handler installed without SA_RESTART makes a blocked read fail with EINTR; the
// handler then supplies the byte the retried read gets.
int g_signal_pipe_write = -1;
void write_one_byte(int) {
  const char byte = 'x';
  (void)!::write(g_signal_pipe_write, &byte, 1);
}

TEST(RetryOnEintr, ReadsOnAfterARealSignal) {
  Pipe p;
  UniqueFd read_end(p.fds[0]);
  UniqueFd write_end(p.fds[1]);
  g_signal_pipe_write = write_end.get();
  struct sigaction action {};
  action.sa_handler = write_one_byte;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 20'000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

  char byte = 0;
  int calls = 0;
  const ssize_t n = retry_on_eintr([&] {
    ++calls;
    return ::read(read_end.get(), &byte, 1);
  });
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(byte, 'x');
  // Two calls when the signal came during the read (the usual case), one when it came first.
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, 2);
}

}  // namespace
}  // namespace orl
