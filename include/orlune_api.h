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

/* A client receives a sensor's point stream (one point group per datagram), filters single-point
 * noise unless disable_spn, assembles frames by frame index and keeps the newest complete frame
 * until it is taken. Each client runs on its own pool of worker threads (ORLUNE_WORKER_THREADS,
 * a positive whole number, or else one per available processor). The first frame whose
 * beginning the client did not see is never handed out, and the frame in progress only becomes
 * available when the first group of the next frame arrives.
 *
 * Creators return both pointers non-NULL, or both NULL on any failure (NULL or non-UTF-8 text,
 * bad address, bind failure, unusable ORLUNE_WORKER_THREADS). They copy the texts, and must not
 * be called from a client's own worker thread. With filter_points only valid points (drop
 * reason 1) join the frames. */

/* Opaque: the native client and the runtime that owns its worker threads. */
typedef struct OrlunePointsClient OrlunePointsClient;
typedef struct OrluneRuntimeWrapper OrluneRuntimeWrapper;

/* Owned by the caller until free_points_client(client, runtime). Opaque; client first. */
typedef struct PointsClientHandle {
  OrlunePointsClient* client;
  OrluneRuntimeWrapper* runtime;
} PointsClientHandle;

/* A client bound to bind_addr ("0.0.0.0:4444"), member of group_addr ("239.255.0.1") on
 * interface_addr ("127.0.0.1"). */
PointsClientHandle new_multicast_points_client_c(const char* bind_addr, const char* group_addr,
                                                 const char* interface_addr, bool filter_points,
                                                 bool disable_spn);
/* A client bound to bind_addr, a socket address or "host:port" (resolved). */
PointsClientHandle new_unicast_points_client_c(const char* bind_addr, bool filter_points,
                                               bool disable_spn);
/* Writes the newest frame not taken yet into buffer as one stream-framed Cap'n Proto message
 * (root OrluneFrame) and returns its size in bytes. 0 when there is no new frame, or when it
 * does not fit into len bytes (it then stays available for a later call with a larger buffer);
 * -1 when handle or handle->client is NULL. Only handle->client is read. May be called from any
 * thread, also concurrently: each frame is written at most once. */
int32_t move_latest_into_c(const PointsClientHandle* handle, uint8_t* buffer, size_t len);
/* Destroys the client (logging its shut-down summary), then its runtime, waiting for the worker
 * threads to end. Either pointer may be NULL. */
void free_points_client(OrlunePointsClient* client, OrluneRuntimeWrapper* runtime);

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
