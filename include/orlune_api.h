/*
 * orlune_api: C interface.
 *
 * Frames cross this interface only as serialized Cap'n Proto messages (stream framing,
 * root OrluneFrame) in buffers that the caller owns. Text arguments are NUL-terminated
 * UTF-8; a NULL or non-UTF-8 text makes the call fail. Creation functions return a handle
 * that the caller owns until the matching free function. Functions that take the address of
 * a handle variable treat a NULL address, or a NULL handle found there, as failure.
 *
 * The library takes the CPython runtime's symbols from the process that loads it: a C or C++
 * program linking it must also link the matching libpython.
 */
#ifndef ORLUNE_API_H
#define ORLUNE_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging ------------------------------------------------------------------------ */

/* Installs the standard-error logger (level filter from ORLUNE_LOG, colour from
 * ORLUNE_LOG_STYLE). A second call, or a call after Python's init_orlune_logging, has no
 * effect. */
void orlune_log_init_c(void);

/* ---- Streaming client --------------------------------------------------------------- */

/* ---- Raw UDP ------------------------------------------------------------------------ */

/* Raw datagrams without the streaming client. Everything runs on the calling thread;
 * receive_c and send_c block it. A handle has no locking: use it from one thread at a time.
 *
 * Address texts: a unicast bind_addr is a socket address or "host:port" (resolved); every
 * other address is a literal: "a.b.c.d:port" or "[v6]:port" for bind_addr, dest_addr and a
 * sender's group_addr, and "a.b.c.d" (no port) for a receiver's group_addr and
 * interface_addr. Creators return NULL on any failure, including a NULL or non-UTF-8 text. */

typedef struct OrluneUdpReceiver OrluneUdpReceiver;
typedef struct OrluneUdpSender OrluneUdpSender;

/* The result of receive_c. On success `ok` is true and `data` holds `len` bytes that the
 * caller owns until free_buffer(data, len). An empty datagram gives ok true, len 0 and a
 * non-NULL `data` that must not be dereferenced (free_buffer ignores it). On failure: data
 * NULL, len 0, ok false. */
typedef struct ReceiveResult {
  uint8_t* data;
  size_t len;
  bool ok;
} ReceiveResult;

/* A unicast receiver bound to bind_addr. Logs "Starting unicast receiver" and
 * "Binding to <bind_addr>" at info. */
OrluneUdpReceiver* new_unicast_receiver_c(const char* bind_addr);
/* A multicast receiver bound to bind_addr, member of group_addr on interface_addr, with a
 * kernel receive buffer of at least 2 MiB. */
OrluneUdpReceiver* new_multicast_receiver_c(const char* bind_addr, const char* group_addr,
                                      const char* interface_addr);
/* Blocks until one datagram arrives and returns a copy of it. A NULL receiver fails. */
ReceiveResult receive_c(OrluneUdpReceiver* receiver);
/* Releases a buffer of receive_c; NULL data or len 0 does nothing. */
void free_buffer(uint8_t* data, size_t len);
/* Leaves a joined group and closes the socket. NULL does nothing. */
void free_receiver(OrluneUdpReceiver* receiver);

/* A unicast sender bound to bind_addr that sends to dest_addr. */
OrluneUdpSender* new_unicast_sender_c(const char* bind_addr, const char* dest_addr);
/* A multicast sender bound to bind_addr that sends to group_addr ("group:port") with the
 * multicast time-to-live `ttl` (0 means 5). */
OrluneUdpSender* new_multicast_sender_c(const char* bind_addr, const char* group_addr,
                                        uint32_t ttl);
/* Sends `len` bytes at `data` (len 0: an empty datagram) through the sender stored at
 * `sender`. False for a NULL address, a NULL handle or a failed send; a unicast send refused
 * with "connection refused" counts as sent. */
bool send_c(OrluneUdpSender* const* sender, const uint8_t* data, size_t len);
/* Closes the socket. NULL does nothing. */
void free_sender(OrluneUdpSender* sender);

/* ---- Recorder ----------------------------------------------------------------------- */

/* ---- Playback ----------------------------------------------------------------------- */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORLUNE_API_H */
