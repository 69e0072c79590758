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
/* Results of move_latest_into_c besides a byte count. */
#define ORLUNE_MOVE_LATEST_NULL_HANDLE (-1) /* NULL handle or NULL handle->client */
#define ORLUNE_MOVE_LATEST_NO_FRAME 0       /* no new frame, or it does not fit */

/* Writes the newest frame not taken yet into buffer as one stream-framed Cap'n Proto message
 * (root OrluneFrame) and returns its size in bytes. 0 when there is no new frame, or when it
 * does not fit into len bytes (it then stays available for a later call with a larger buffer);
 * -1 when handle or handle->client is NULL. A frame of more than INT32_MAX bytes never fits,
 * whatever len says, since its size could not be returned. Only handle->client is read. May be
 * called from any thread, also concurrently: each frame is written at most once. */
int32_t move_latest_into_c(const PointsClientHandle* handle, uint8_t* buffer, size_t len);
/* Destroys the client (logging its shut-down summary), then its runtime: its scheduler stops and
 * the call waits for the worker threads to end. Either pointer may be NULL. Freeing the runtime
 * of a client that still lives (free_points_client(NULL, runtime)) ends the client's receiving:
 * it receives nothing more (a frame already waiting can still be taken), and is freed later
 * with free_points_client(client, NULL). */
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

/* A recording in progress: data-log files written frame by frame, split into a new file when
 * a per-file limit is reached and stopped once a total limit is reached. Created by
 * orlune_recorder_create, released only by orlune_recorder_finalize. One thread at a time. */
typedef struct OrluneRecorderHandle OrluneRecorderHandle;

/* Results of orlune_recorder_record_frame. */
#define ORLUNE_RECORD_NULL_ARGUMENT (-2) /* NULL handle address, NULL handle or NULL data */
#define ORLUNE_RECORD_FAILED (-1)        /* bytes not a frame, or the frame was not recorded */
#define ORLUNE_RECORD_OK 0               /* written to the current file */
#define ORLUNE_RECORD_SPLIT 1            /* written into a newly started file */
#define ORLUNE_RECORD_STOP 2             /* a total limit is reached; stop recording */

/* What the two counters return for a NULL handle address or a NULL handle. */
#define ORLUNE_RECORDER_COUNT_INVALID UINT32_C(0xFFFFFFFF)

/* Creates a recorder and opens its first file. output_path is the base path (extension .bin
 * or .orln); file names get "_YYYYmmdd_HHMMSS" (local start time) when timestamp_filename is
 * true and a ".NNN" file index when any per-file limit is set. Each of the six limits is
 * unset when 0; durations are seconds, sizes MB (1,048,576 bytes). buffer_size_mb (1 to 64)
 * bounds the serialized size of one frame. Logs the configuration at level info. Returns NULL
 * for a NULL or non-UTF-8 path, an invalid configuration (the reasons are logged) or a file
 * that cannot be created; an existing file is never overwritten. */
OrluneRecorderHandle* orlune_recorder_create(const char* output_path, bool timestamp_filename,
                                             uint32_t frames_per_file, uint64_t duration_per_file,
                                             uint64_t size_per_file_mb, uint32_t max_total_frames,
                                             uint64_t max_total_duration,
                                             uint64_t max_total_size_mb, size_t buffer_size_mb);

/* Records one serialized frame (one stream-framed Cap'n Proto message, root OrluneFrame; bytes
 * after the message are ignored). The caller's bytes are only read. Returns one of the
 * ORLUNE_RECORD_ codes; after a failure the handle stays usable and the file holds only whole
 * frames. */
int32_t orlune_recorder_record_frame(OrluneRecorderHandle* const* handle, const uint8_t* data,
                                     size_t len);

/* Frames recorded over all files, or ORLUNE_RECORDER_COUNT_INVALID. */
uint32_t orlune_recorder_frames_recorded(OrluneRecorderHandle* const* handle);

/* Files opened so far, the first included, or ORLUNE_RECORDER_COUNT_INVALID. */
uint32_t orlune_recorder_split_count(OrluneRecorderHandle* const* handle);

/* Results of orlune_recorder_finalize. */
#define ORLUNE_FINALIZE_NULL_HANDLE (-1) /* NULL handle */
#define ORLUNE_FINALIZE_FAILED 0         /* finalization failed; the handle is released */
#define ORLUNE_FINALIZE_OK 1             /* the file is flushed and closed */

/* Closes the current file and releases the handle, whatever the outcome: 1 finalized, 0
 * finalization failed (the handle is released all the same), -1 NULL handle. The handle must
 * not be used afterwards. */
int32_t orlune_recorder_finalize(OrluneRecorderHandle* handle);

/* ---- Playback ----------------------------------------------------------------------- */

/* Reads a data-log file back frame by frame, one step per call: no skipping, pacing or
 * looping. Every function but create and free takes the address of the caller's handle
 * variable; a NULL address or a NULL handle there gives the function's NULL-handle code.
 * Opening a file logs at level info what it reads of the file (see orlune_playback_open_file)
 * and reading a frame larger than any before logs the growth of the frame buffer at level
 * debug; failures are not logged. A handle is used by one thread at a time. */
typedef struct OrlunePlaybackBase OrlunePlaybackBase;

/* Results of orlune_playback_open_file, orlune_playback_current_frame_index,
 * orlune_playback_current_frame_timestamp and orlune_playback_reset. */
#define ORLUNE_PLAYBACK_FAILED 0
#define ORLUNE_PLAYBACK_OK 1

/* Results of orlune_playback_next_frame. */
#define ORLUNE_NEXT_FRAME_NULL_HANDLE (-2) /* NULL handle address or NULL handle */
#define ORLUNE_NEXT_FRAME_FAILED (-1)      /* no file open, or a frame that cannot be read */
#define ORLUNE_NEXT_FRAME_END_OF_FILE 0    /* no whole frame left (yet) */
#define ORLUNE_NEXT_FRAME_READ 1           /* a frame was read */

/* Results of orlune_playback_current_frame besides a byte count. */
#define ORLUNE_CURRENT_FRAME_NULL_HANDLE (-1) /* NULL handle address or NULL handle */
#define ORLUNE_CURRENT_FRAME_NOT_WRITTEN 0    /* does not fit, or buffer is NULL */

/* A new reader with no file open. With filter_points, every frame read keeps only its valid
 * points (drop reason 1). Returns NULL only when memory runs out. */
OrlunePlaybackBase* orlune_playback_create(bool filter_points);

/* Closes the file, if one is open, and frees the handle. NULL is ignored. */
void orlune_playback_free(OrlunePlaybackBase* playback);

/* Opens a data-log file (path: NUL-terminated UTF-8) and positions on its first frame; a file
 * open before is closed. Logs "Found valid Orlune data log file: ..." at level info once the
 * file's signature is checked, then "Log created at: ..." and "Logged using API version: ..."
 * once its header is read. Returns 1 when opened, 0 on any failure
 * (NULL handle or path, path not UTF-8, file missing, unreadable, too short or not a data log,
 * or not a regular file: a directory, FIFO, socket or device is refused at once, without
 * waiting for a writer), in which case a file open before the call stays open at its
 * position. */
int orlune_playback_open_file(OrlunePlaybackBase** playback, const char* path);

/* Whether a file is open; false for a NULL handle. */
bool orlune_playback_is_file_open(OrlunePlaybackBase** playback);

/* Reads the next frame. Returns 1 when a frame was read, 0 at the end of the file, -1 for any
 * other failure (no file open, a frame cut short, undecodable or not a frame message: such a
 * frame is not skipped by a retry, the next call reads the frame after it), -2 for a NULL
 * handle. A file that grows is read on after a 0. */
int32_t orlune_playback_next_frame(OrlunePlaybackBase** playback);

/* Writes the current frame (the last one read, even one refused with -1; an empty frame
 * before the first read) into buffer as one stream-framed Cap'n Proto message with root
 * OrluneFrame. Returns the number of bytes written, 0 when it does not fit in len bytes (or
 * buffer is NULL, or it is longer than INT32_MAX bytes), -1 for a NULL handle. */
int32_t orlune_playback_current_frame(OrlunePlaybackBase** playback, uint8_t* buffer, size_t len);

/* Sets *out to the number of frames read since the file was opened or reset and returns 1;
 * 0 (nothing written) for a NULL handle or a NULL out. */
int32_t orlune_playback_current_frame_index(OrlunePlaybackBase** playback, uint64_t* out);

/* Sets *out to the timestamp of the last frame header read, in nanoseconds since the Unix
 * epoch (0 before any), and returns 1; 0 for a NULL handle or a NULL out. */
int32_t orlune_playback_current_frame_timestamp(OrlunePlaybackBase** playback, uint64_t* out);

/* Rewinds to the first frame and sets the frame index to 0. Returns 1 when rewound, 0 for a
 * NULL handle, no file open, or a failed seek. */
int32_t orlune_playback_reset(OrlunePlaybackBase** playback);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORLUNE_API_H */
