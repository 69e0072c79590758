/* The streaming client's C interface, from plain C: creation failures, the NULL pair, and
 * frames received over loopback unicast from a plain socket. */
#define _POSIX_C_SOURCE 200809L
#include "orlune_api.h"

#include "check.h"
#include "free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* A point-group datagram, written word by word as the sensor sends it: the stream framing
 * (one segment), the root PointGroup (six pointers), its header with timestamp and four
 * versions, the group header and four data blocks of eight points (42 bytes each, six words). */
enum { kGroupWords = 246, kGroupBytes = 8 + kGroupWords * 8 };

static void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
static void put_float(uint8_t* p, float f) {
  uint32_t v;
  memcpy(&v, &f, sizeof v);
  put32(p, v);
}
/* A struct pointer at word `at` to a struct at word `target`. */
static void put_struct_ptr(uint8_t* seg, int at, int target, uint16_t data_words,
                           uint16_t ptr_count) {
  uint8_t* p = seg + at * 8;
  put32(p, (uint32_t)((target - at - 1) << 2));
  put16(p + 4, data_words);
  put16(p + 6, ptr_count);
}

static void build_group(uint8_t out[kGroupBytes], uint32_t frame, uint32_t sequence) {
  memset(out, 0, kGroupBytes);
  put32(out, 0);
  put32(out + 4, kGroupWords);
  uint8_t* seg = out + 8;
  put_struct_ptr(seg, 0, 1, 0, 6); /* root: PointGroup at word 1 */
  put_struct_ptr(seg, 1, 7, 2, 5); /* header at 7: two data words, five pointers */
  uint8_t* header = seg + 7 * 8;
  put16(header, 1);       /* PointGroup */
  header[2] = 0xff;       /* device type -1 */
  put32(header + 4, frame);
  put16(header + 8, 1);   /* device number */
  put_struct_ptr(seg, 9, 14, 2, 0); /* timestamp */
  for (int v = 0; v < 4; ++v) put_struct_ptr(seg, 10 + v, 16 + v, 1, 0);
  uint8_t* proto = seg + 16 * 8; /* 0.2.2, Proto component, release type 5 */
  proto[1] = 2;
  proto[2] = 2;
  proto[3] = 1 * 16 + 5;
  put_struct_ptr(seg, 2, 20, 2, 0); /* group header */
  put32(seg + 20 * 8, sequence);
  for (int b = 0; b < 4; ++b) {
    const int block = 22 + b * 56;
    put_struct_ptr(seg, 3 + b, block, 0, 8);
    for (int j = 0; j < 8; ++j) {
      const int point = block + 8 + j * 6;
      put_struct_ptr(seg, block + j, point, 6, 0);
      uint8_t* p = seg + point * 8;
      put32(p + 4, (uint32_t)(b * 4096 + j));
      put_float(p + 8, 10.0f);
      put_float(p + 24, 20.0f);
      put16(p + 40, 1); /* valid */
    }
  }
}

static int open_sender(unsigned port, struct sockaddr_in* to) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  memset(to, 0, sizeof *to);
  to->sin_family = AF_INET;
  to->sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, "127.0.0.1", &to->sin_addr);
  return fd;
}

static void send_group(int fd, const struct sockaddr_in* to, uint32_t frame, uint32_t seq) {
  uint8_t bytes[kGroupBytes];
  build_group(bytes, frame, seq);
  CHECK(sendto(fd, bytes, sizeof bytes, 0, (const struct sockaddr*)to, sizeof *to) ==
        (ssize_t)sizeof bytes);
}

/* A unicast client bound to 127.0.0.1:port. */
static PointsClientHandle loopback_client(unsigned port, bool disable_spn) {
  char bind[32];
  snprintf(bind, sizeof bind, "127.0.0.1:%u", port);
  return new_unicast_points_client_c(bind, true, disable_spn);
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

/* Calls move_latest_into_c every millisecond, 30,000 times at most (30 s or more), until it
 * gives a frame. */
static int32_t poll_frame(const PointsClientHandle* h, uint8_t* buffer, size_t len) {
  for (int i = 0; i < 30000; ++i) {
    int32_t n = move_latest_into_c(h, buffer, len);
    if (n != 0) return n;
    sleep_ms(1);
  }
  return 0;
}

static int is_null_pair(PointsClientHandle h) { return h.client == NULL && h.runtime == NULL; }

/* Waits up to 60 s for a forked child, kills it if it is still there, and tells whether it
 * exited with 0; if not, says how it ended. */
static int child_succeeds(pid_t pid) {
  if (pid <= 0) return 0;
  int status = -1;
  pid_t done = 0;
  for (int i = 0; i < 6000 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) sleep_ms(10);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    fprintf(stderr, "child %d killed after 60 s\n", (int)pid);
    return 0;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
  if (WIFEXITED(status)) {
    fprintf(stderr, "child %d exited with %d\n", (int)pid, WEXITSTATUS(status));
  } else {
    fprintf(stderr, "child %d ended with status %d\n", (int)pid, status);
  }
  return 0;
}

static void test_creation_failures(void) {
  free_points_client(NULL, NULL);
  CHECK(is_null_pair(new_multicast_points_client_c("0.0.0.0:0", "239.255.72.1", NULL, true,
                                                   false)));
  CHECK(is_null_pair(new_multicast_points_client_c(NULL, "239.255.72.1", "127.0.0.1", true,
                                                   false)));
  CHECK(is_null_pair(new_multicast_points_client_c("0.0.0.0:0", "not-a-group", "127.0.0.1",
                                                   true, false)));
  CHECK(is_null_pair(new_unicast_points_client_c("127.0.0.1:\xff", true, false)));
  CHECK(is_null_pair(new_unicast_points_client_c(NULL, true, false)));
  CHECK(is_null_pair(new_unicast_points_client_c("127.0.0.1", true, false)));
  const char* bad_counts[] = {"0", "abc", "-1", ""};
  for (size_t i = 0; i < sizeof bad_counts / sizeof bad_counts[0]; ++i) {
    setenv("ORLUNE_WORKER_THREADS", bad_counts[i], 1);
    PointsClientHandle h = new_unicast_points_client_c("127.0.0.1:0", true, false);
    CHECK(is_null_pair(h));
    free_points_client(h.client, h.runtime);
  }
  setenv("ORLUNE_WORKER_THREADS", "2", 1);
  PointsClientHandle h = new_unicast_points_client_c("127.0.0.1:0", true, false);
  CHECK(h.client != NULL && h.runtime != NULL);
  free_points_client(h.client, h.runtime);
  unsetenv("ORLUNE_WORKER_THREADS");
}

static void test_null_handles(void) {
  uint8_t buffer[64];
  PointsClientHandle none = {NULL, NULL};
  CHECK(move_latest_into_c(NULL, buffer, sizeof buffer) == -1);
  CHECK(move_latest_into_c(&none, buffer, sizeof buffer) == -1);
}

static void test_unicast_frames(bool disable_spn) {
  const unsigned port = free_port("127.0.0.1");
  CHECK(port != 0);
  PointsClientHandle h = loopback_client(port, disable_spn);
  CHECK(h.client != NULL && h.runtime != NULL);
  if (h.client == NULL) return;
  static uint8_t buffer[1 << 16];
  CHECK(move_latest_into_c(&h, buffer, sizeof buffer) == 0);

  struct sockaddr_in to;
  int fd = open_sender(port, &to);
  const uint32_t frames[] = {7, 7, 8, 8, 9, 9};
  for (uint32_t i = 0; i < 6; ++i) send_group(fd, &to, frames[i], 100 + i);
  int32_t n = poll_frame(&h, buffer, sizeof buffer);
  /* Frame 8: two groups of 32 valid points; one segment, its size in words after the table. */
  CHECK(n > 64 * 42);
  uint32_t segments = 0, words = 0;
  memcpy(&segments, buffer, 4);
  memcpy(&words, buffer + 4, 4);
  CHECK(segments == 0 && (int32_t)(8 + words * 8) == n);
  CHECK(move_latest_into_c(&h, buffer, sizeof buffer) == 0);
  close(fd);
  free_points_client(h.client, h.runtime);
}

/* The client's log, for the tests that run in a child process of their own: standard error
 * becomes a pipe, read without blocking, and the logger writes warnings to it. A call that
 * finds a frame waiting but has too little room for it logs "Failed to serialize frame:
 * Buffer too small" and leaves the frame, so the line tells that a frame waits in the slot,
 * which no call of the C interface tells without taking it. */
struct ClientLog {
  int fd;
  char text[1 << 16];
};

static int log_to_pipe(struct ClientLog* log) {
  int ends[2];
  if (pipe(ends) != 0 || dup2(ends[1], 2) < 0) return 0;
  close(ends[1]);
  if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) return 0;
  log->fd = ends[0];
  log->text[0] = '\0';
  setenv("ORLUNE_LOG", "warn", 1);
  setenv("ORLUNE_LOG_STYLE", "never", 1);
  orlune_log_init_c();
  return 1;
}

/* Reads what the pipe holds and tells whether the log says `line` since the last clear. */
static int log_says(struct ClientLog* log, const char* line) {
  size_t used = strlen(log->text);
  ssize_t got;
  while (used + 1 < sizeof log->text &&
         (got = read(log->fd, log->text + used, sizeof log->text - 1 - used)) > 0) {
    used += (size_t)got;
    log->text[used] = '\0';
  }
  return strstr(log->text, line) != NULL;
}

/* Waits for a frame to wait in the slot (30,000 times 1 ms at most), asking for it with no
 * room: 1 once a call was refused for want of room (the frame is still there), 0 if none was,
 * or if a call took a frame. */
static int wait_for_a_waiting_frame(const PointsClientHandle* h, struct ClientLog* log) {
  log->text[0] = '\0';
  for (int i = 0; i < 30000; ++i) {
    if (move_latest_into_c(h, NULL, 0) != 0) return 0;
    if (log_says(log, "Failed to serialize frame: Buffer too small")) return 1;
    sleep_ms(1);
  }
  return 0;
}

/* A buffer too small for the frame, or none, takes nothing: the frame stays for the next call.
 * In a child: its exit code is the step that failed, 0 when none did. */
static int too_small_a_buffer_leaves_the_frame(unsigned port) {
  static struct ClientLog log;
  if (!log_to_pipe(&log)) return 2;
  PointsClientHandle h = loopback_client(port, true);
  if (h.client == NULL) return 3;
  struct sockaddr_in to;
  const int fd = open_sender(port, &to);
  for (uint32_t i = 0; i < 3; ++i) send_group(fd, &to, 7 + i, i); /* frame 8 is published */
  static uint8_t buffer[1 << 16];
  if (!wait_for_a_waiting_frame(&h, &log)) return 4;
  if (move_latest_into_c(&h, buffer, 0) != 0) return 5;
  if (move_latest_into_c(&h, NULL, sizeof buffer) != 0) return 6;
  if (move_latest_into_c(&h, buffer, 16) != 0) return 7;
  if (move_latest_into_c(&h, buffer, sizeof buffer) <= 0) return 8;
  if (move_latest_into_c(&h, buffer, sizeof buffer) != 0) return 9;
  close(fd);
  free_points_client(h.client, h.runtime);
  return 0;
}

/* After fork the child's copy of a client gets no frame and can be freed, and the child exits
 * normally, whether it frees the client or simply returns from main; the parent receives on.
 * A frame waits unread in the parent's slot across each fork. In a child of the test: its exit
 * code is the step that failed, 0 when none did. */
static int fork_leaves_the_parent_receiving(unsigned port) {
  static struct ClientLog log;
  if (!log_to_pipe(&log)) return 2;
  PointsClientHandle h = loopback_client(port, true);
  if (h.client == NULL) return 3;
  static uint8_t buffer[1 << 16];
  struct sockaddr_in to;
  int fd = open_sender(port, &to);
  uint32_t seq = 0;
  send_group(fd, &to, 1, seq++);
  send_group(fd, &to, 2, seq++);
  send_group(fd, &to, 3, seq++);
  if (poll_frame(&h, buffer, sizeof buffer) <= 0) return 4;
  for (int free_in_child = 0; free_in_child < 2; ++free_in_child) {
    send_group(fd, &to, 4 + (uint32_t)free_in_child, seq++);
    if (!wait_for_a_waiting_frame(&h, &log)) return 5;
    pid_t pid = fork();
    if (pid == 0) {
      int code = move_latest_into_c(&h, buffer, sizeof buffer) == 0 ? 0 : 3;
      if (free_in_child) free_points_client(h.client, h.runtime);
      exit(code);
    }
    int status = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return 6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 7;
    if (poll_frame(&h, buffer, sizeof buffer) <= 0) return 8;
  }
  send_group(fd, &to, 9, seq++);
  if (poll_frame(&h, buffer, sizeof buffer) <= 0) return 9;
  close(fd);
  free_points_client(h.client, h.runtime);
  return 0;
}

/* Runs `test` on a free loopback port in a child process and checks that it exited with 0. */
static void run_in_child(int (*test)(unsigned port)) {
  const unsigned port = free_port("127.0.0.1");
  const pid_t pid = fork();
  if (pid == 0) exit(test(port)); /* with the exit handlers: a sanitized build checks leaks */
  CHECK(child_succeeds(pid));
}

/* Freeing the runtime of a live client returns: the scheduler stops, the client's socket is
 * closed, and the client, which receives nothing more, can still be used and freed. In a child,
 * which the parent kills should the call hang. */
static void test_runtime_freed_before_its_client(void) {
  const unsigned port = free_port("127.0.0.1");
  const pid_t pid = fork();
  if (pid == 0) {
    PointsClientHandle h = loopback_client(port, true);
    if (h.client == NULL) _exit(2);
    free_points_client(NULL, h.runtime);
    struct sockaddr_in at;
    const int probe = open_sender(port, &at);
    if (bind(probe, (const struct sockaddr*)&at, sizeof at) != 0) _exit(3);
    close(probe);
    uint8_t buffer[4096];
    if (move_latest_into_c(&h, buffer, sizeof buffer) != 0) _exit(4);
    free_points_client(h.client, NULL);
    exit(0); /* with the exit handlers: a sanitized build checks for leaks here */
  }
  CHECK(child_succeeds(pid));
}

/* A daemon started with standard output closed creates a client, then points standard output
 * at /dev/null as daemons do. The runtime's own descriptors (epoll, eventfd) were opened above
 * the standard streams, so the new stream replaces none of them and the client is freed. */
static void test_client_outlives_a_reopened_standard_output(void) {
  const unsigned port = free_port("127.0.0.1");
  const pid_t pid = fork();
  if (pid == 0) {
    close(1);
    PointsClientHandle h = loopback_client(port, true);
    if (h.client == NULL) _exit(2);
    if (freopen("/dev/null", "w", stdout) == NULL) _exit(3);
    free_points_client(h.client, h.runtime);
    exit(0);
  }
  CHECK(child_succeeds(pid));
}

/* A unicast client bound to the wildcard address takes only what is sent to it, while another
 * socket of the process is a member of a group that streams to the client's port (another
 * sensor's): frame 8 holds its own two groups, not the group's two besides. */
static void test_unicast_client_hears_no_group(void) {
  const char* group = "239.255.72.9";
  OrluneUdpReceiver* member = new_multicast_receiver_c("0.0.0.0:0", group, "127.0.0.1");
  CHECK(member != NULL);
  const unsigned port = free_port("0.0.0.0");
  char bind[32];
  snprintf(bind, sizeof bind, "0.0.0.0:%u", port);
  PointsClientHandle h = new_unicast_points_client_c(bind, true, true);
  CHECK(h.client != NULL && h.runtime != NULL);
  if (h.client == NULL || member == NULL) return;

  struct sockaddr_in to, to_group;
  int fd = open_sender(port, &to);
  to_group = to;
  inet_pton(AF_INET, group, &to_group.sin_addr);
  struct in_addr loopback;
  inet_pton(AF_INET, "127.0.0.1", &loopback);
  unsigned char ttl = 0;
  CHECK(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) == 0);
  CHECK(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0);
  uint32_t seq = 0;
  send_group(fd, &to, 7, seq++);
  send_group(fd, &to, 7, seq++);
  send_group(fd, &to, 8, seq++);
  send_group(fd, &to_group, 8, seq++);
  send_group(fd, &to_group, 8, seq++);
  send_group(fd, &to, 8, seq++);
  send_group(fd, &to, 9, seq++);
  static uint8_t buffer[1 << 16];
  const int32_t n = poll_frame(&h, buffer, sizeof buffer);
  /* 64 points of 6 words; 128 would be twice that. */
  CHECK(n > 64 * 48 && n < 96 * 48);
  close(fd);
  free_points_client(h.client, h.runtime);
  free_receiver(member);
}

int main(void) {
  test_creation_failures();
  test_null_handles();
  test_unicast_frames(true);
  test_unicast_frames(false);
  run_in_child(too_small_a_buffer_leaves_the_frame);
  /* The thread sanitizer does not follow fork in a threaded process. */
#if !defined(__SANITIZE_THREAD__)
  run_in_child(fork_leaves_the_parent_receiving);
#endif
  test_runtime_freed_before_its_client();
  test_client_outlives_a_reopened_standard_output();
  test_unicast_client_hears_no_group();
  return check_report();
}
