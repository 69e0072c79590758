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

/* ---- Recorder ----------------------------------------------------------------------- */

/* ---- Playback ----------------------------------------------------------------------- */

/* Reads a data-log file back frame by frame, one step per call: no skipping, pacing or
 * looping. Every function but create and free takes the address of the caller's handle
 * variable; a NULL address or a NULL handle there gives the function's NULL-handle code.
 * Nothing is logged. A handle is used by one thread at a time. */
typedef struct OrlunePlaybackBase OrlunePlaybackBase;

/* A new reader with no file open. With filter_points, every frame read keeps only its valid
 * points (drop reason 1). Returns NULL only when memory runs out. */
OrlunePlaybackBase* orlune_playback_create(bool filter_points);

/* Closes the file, if one is open, and frees the handle. NULL is ignored. */
void orlune_playback_free(OrlunePlaybackBase* playback);

/* Opens a data-log file (path: NUL-terminated UTF-8) and positions on its first frame; a file
 * open before is closed. Returns 1 when opened, 0 on any failure (NULL handle or path, path not
 * UTF-8, file missing, unreadable, too short or not a data log), in which case a file open
 * before the call stays open at its position. */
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
 * buffer is NULL), -1 for a NULL handle. */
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
