/* The checks of the plain C tests: CHECK counts a condition as passed or failed (and reports a
 * failure on standard error); check_report prints the closing "N passed, N failed" line and
 * gives the test's exit code. free_port gives a port for a loopback socket. */
#ifndef ORL_TESTS_C_CHECK_H
#define ORL_TESTS_C_CHECK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int check_passed = 0;
static int check_failed = 0;

#define CHECK(cond)                                                        \
  do {                                                                     \
    if (cond) {                                                            \
      ++check_passed;                                                      \
    } else {                                                               \
      ++check_failed;                                                      \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                      \
  } while (0)

static int check_report(void) {
  printf("%d passed, %d failed\n", check_passed, check_failed);
  return check_failed == 0 ? 0 : 1;
}

/* A loopback UDP port that was free a moment ago: the tests never use a fixed one. */
static inline unsigned free_port(void) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, (struct sockaddr*)&a, sizeof a);
  getsockname(s, (struct sockaddr*)&a, &len);
  close(s);
  return ntohs(a.sin_port);
}

#endif /* ORL_TESTS_C_CHECK_H */
