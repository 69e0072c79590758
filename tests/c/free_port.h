/* A UDP port for the plain C tests that the system picked as free a moment ago: a socket bound
 * to port 0 on the IPv4 address the port will be used on ("127.0.0.1" for a unicast receiver
 * on loopback, "0.0.0.0" for a receiver on the wildcard address), read back and closed. Tests
 * running side by side thus never share a port. Returns 0 when no port can be had. */
#ifndef ORL_TESTS_C_FREE_PORT_H
#define ORL_TESTS_C_FREE_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static unsigned free_port(const char* ipv4) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  unsigned port = 0;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 0;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, ipv4, &a.sin_addr) == 1 &&
      bind(s, (struct sockaddr*)&a, sizeof a) == 0 &&
      getsockname(s, (struct sockaddr*)&a, &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

#endif /* ORL_TESTS_C_FREE_PORT_H */
