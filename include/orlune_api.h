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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORLUNE_API_H */
