/* The raw UDP interface from plain C: a unicast round trip on loopback, empty datagrams, and the
 * NULL, UTF-8 and ownership rules. */
#define _POSIX_C_SOURCE 200809L
#include "orlune_api.h"

#include "check.h"
#include "free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
  char bind_text[32], dest_text[32];
  /* The test counts a port of 0 as none found. */
  const unsigned port = free_port("127.0.0.1");
  CHECK(port != 0);
  snprintf(bind_text, sizeof bind_text, "127.0.0.1:%u", port);
  snprintf(dest_text, sizeof dest_text, "127.0.0.1:%u", port);

  /* A receive below that found nothing would block for ever: end the test instead. */
  alarm(20);

  OrluneUdpReceiver* receiver = new_unicast_receiver_c(bind_text);
  CHECK(receiver != NULL);
  /* The sender binds port 0, so the system picks its source port; only the destination has to
     match the receiver's bind address. */
  OrluneUdpSender* sender = new_unicast_sender_c("127.0.0.1:0", dest_text);
  CHECK(sender != NULL);
  if (receiver == NULL || sender == NULL) {
    check_report();
    return 1;
  }

  const uint8_t message[] = {'p', 'o', 'i', 'n', 't', 's', 0, 1, 2};
  CHECK(send_c(&sender, message, sizeof message));
  /* An empty send must succeed as well; the two receives below expect these datagrams in this
     order. */
  CHECK(send_c(&sender, NULL, 0));

  /* receive_c takes the receiver pointer itself, while send_c takes the address of the sender
     pointer. */
  ReceiveResult r = receive_c(receiver);
  CHECK(r.ok);
  CHECK(r.len == sizeof message);
  CHECK(r.data != NULL && memcmp(r.data, message, sizeof message) == 0);
  /* The received bytes go back to the library through free_buffer, together with their length. */
  free_buffer(r.data, r.len);

  ReceiveResult empty = receive_c(receiver);
  CHECK(empty.ok);
  CHECK(empty.len == 0);
  /* An empty datagram still comes with a non-NULL pointer, which sets it apart from the failed
     receive below, whose data is NULL. */
  CHECK(empty.data != NULL);
  free_buffer(empty.data, empty.len); /* ignored */

  ReceiveResult none = receive_c(NULL);
  CHECK(!none.ok && none.len == 0 && none.data == NULL);

  OrluneUdpSender* no_sender = NULL;
  CHECK(!send_c(&no_sender, message, sizeof message));
  CHECK(!send_c(NULL, message, sizeof message));

  CHECK(new_unicast_receiver_c(NULL) == NULL);
  /* An address that is not valid UTF-8 is refused, just as a NULL one is. */
  CHECK(new_unicast_receiver_c("127.0.0.1:\xff") == NULL);
  CHECK(new_multicast_receiver_c("0.0.0.0:0", NULL, "127.0.0.1") == NULL);
  CHECK(new_multicast_receiver_c("0.0.0.0:0", "239.255.3.1", "\xc3") == NULL);
  CHECK(new_unicast_sender_c("127.0.0.1:0", NULL) == NULL);
  CHECK(new_multicast_sender_c(NULL, "239.255.3.1:5000", 0) == NULL);
  /* A multicast destination without a port is refused. */
  CHECK(new_multicast_sender_c("0.0.0.0:0", "239.255.3.1", 0) == NULL);

  /* Multicast handles: created (the receiver joins on loopback), then freed unused. */
  OrluneUdpReceiver* group_receiver =
      new_multicast_receiver_c("0.0.0.0:0", "239.255.3.1", "127.0.0.1");
  CHECK(group_receiver != NULL);
  free_receiver(group_receiver);
  OrluneUdpSender* group_sender = new_multicast_sender_c("0.0.0.0:0", "239.255.3.1:5000", 0);
  CHECK(group_sender != NULL);
  free_sender(group_sender);

  /* Every free function accepts NULL, and free_buffer also accepts a zero length. */
  free_buffer(NULL, 0);
  free_receiver(NULL);
  free_sender(NULL);
  /* The unicast pair is freed only after all the receives are done. */
  free_receiver(receiver);
  free_sender(sender);

  return check_report();
}
