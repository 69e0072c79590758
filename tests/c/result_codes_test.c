/* The named results of the C interface: their values are part of the interface (callers built
 * against the numbers must keep working), and every export that returns one of them gives it
 * by name for the cases a caller can bring about without a sensor or a file. */
#include "orlune_api.h"

#include "check.h"

#include <stddef.h>
#include <stdint.h>

/* Each named result is pinned to its number at compile time, so a renumbering stops the build
   instead of breaking callers built against the old values. main then calls each export with a
   NULL handle, a handle pointer holding NULL, or a playback with no file open, and checks that the
   result comes back by name. The one live object, the playback made in main, is freed before the
   report. */
_Static_assert(ORLUNE_MOVE_LATEST_NULL_HANDLE == -1, "move_latest_into_c: NULL handle");
_Static_assert(ORLUNE_MOVE_LATEST_NO_FRAME == 0, "move_latest_into_c: no frame");
_Static_assert(ORLUNE_RECORD_NULL_ARGUMENT == -2, "record_frame: NULL argument");
_Static_assert(ORLUNE_RECORD_FAILED == -1, "record_frame: failed");
_Static_assert(ORLUNE_RECORD_OK == 0 && ORLUNE_RECORD_SPLIT == 1 && ORLUNE_RECORD_STOP == 2,
               "record_frame: outcomes");
/* The recorder counters report a bad handle with all 32 bits set, 4294967295, the same value a
   caller gets by casting -1 to uint32_t. */
_Static_assert(ORLUNE_RECORDER_COUNT_INVALID == UINT32_C(0xFFFFFFFF), "recorder counters");
_Static_assert(ORLUNE_FINALIZE_NULL_HANDLE == -1 && ORLUNE_FINALIZE_FAILED == 0 &&
                   ORLUNE_FINALIZE_OK == 1,
               "recorder finalize");
_Static_assert(ORLUNE_PLAYBACK_FAILED == 0 && ORLUNE_PLAYBACK_OK == 1, "playback status");
/* The sign of next_frame's result separates the cases: negative for no handle or a failure, 0 at
   end of file and 1 for a frame read, so a reading loop can run while the result equals READ. */
_Static_assert(ORLUNE_NEXT_FRAME_NULL_HANDLE == -2 && ORLUNE_NEXT_FRAME_FAILED == -1 &&
                   ORLUNE_NEXT_FRAME_END_OF_FILE == 0 && ORLUNE_NEXT_FRAME_READ == 1,
               "playback next frame");
/* Only current_frame's non-positive outcomes have names; a positive result is the number of bytes
   written, as the consumer programs compare it with a frame's size. */
_Static_assert(ORLUNE_CURRENT_FRAME_NULL_HANDLE == -1 && ORLUNE_CURRENT_FRAME_NOT_WRITTEN == 0,
               "playback current frame");

int main(void) {
  uint8_t buffer[64];
  uint64_t value = 0;

  /* A client handle whose two members are both NULL counts as a NULL handle, just as passing NULL
     does. */
  PointsClientHandle no_client = {NULL, NULL};
  CHECK(move_latest_into_c(NULL, buffer, sizeof buffer) == ORLUNE_MOVE_LATEST_NULL_HANDLE);
  CHECK(move_latest_into_c(&no_client, buffer, sizeof buffer) == ORLUNE_MOVE_LATEST_NULL_HANDLE);

  OrluneRecorderHandle* no_recorder = NULL;
  CHECK(orlune_recorder_record_frame(&no_recorder, buffer, sizeof buffer) ==
        ORLUNE_RECORD_NULL_ARGUMENT);
  CHECK(orlune_recorder_split_count(&no_recorder) == ORLUNE_RECORDER_COUNT_INVALID);
  CHECK(orlune_recorder_finalize(NULL) == ORLUNE_FINALIZE_NULL_HANDLE);

  OrlunePlaybackBase* no_playback = NULL;
  /* open_file has no separate code for a NULL handle, so it reports the general failure. */
  CHECK(orlune_playback_open_file(&no_playback, "x.orln") == ORLUNE_PLAYBACK_FAILED);
  CHECK(orlune_playback_next_frame(&no_playback) == ORLUNE_NEXT_FRAME_NULL_HANDLE);
  CHECK(orlune_playback_current_frame(&no_playback, buffer, sizeof buffer) ==
        ORLUNE_CURRENT_FRAME_NULL_HANDLE);
  CHECK(orlune_playback_current_frame_index(&no_playback, &value) == ORLUNE_PLAYBACK_FAILED);
  CHECK(orlune_playback_reset(&no_playback) == ORLUNE_PLAYBACK_FAILED);

  OrlunePlaybackBase* playback = orlune_playback_create(false);
  CHECK(playback != NULL);
  /* With no file open, next_frame gives FAILED and not END_OF_FILE. */
  CHECK(orlune_playback_next_frame(&playback) == ORLUNE_NEXT_FRAME_FAILED); /* no file open */
  /* A NULL buffer and a one-byte buffer both give NOT_WRITTEN (0) rather than an error, so a
     caller can try again with a larger buffer. */
  CHECK(orlune_playback_current_frame(&playback, NULL, 16) == ORLUNE_CURRENT_FRAME_NOT_WRITTEN);
  CHECK(orlune_playback_current_frame(&playback, buffer, 1) == ORLUNE_CURRENT_FRAME_NOT_WRITTEN);
  CHECK(orlune_playback_current_frame_timestamp(&playback, &value) == ORLUNE_PLAYBACK_OK);
  orlune_playback_free(playback);

  return check_report();
}
