/* A C program that uses the installed library: records one frame into a data log, plays the
 * file back and writes the frame it read to <dir>/frame.bin, one stream-framed message with
 * root OrluneFrame, for the schema's decoder (capnp decode ... OrluneFrame < frame.bin).
 *
 *   orlune_consumer <dir>     <dir>: an existing directory without run.orln in it
 *
 * Exits with 0 when every step gave what it should; otherwise names the step that did not. */
#include <orlune_api.h>

#include <stdio.h>
#include <string.h>

/* The frame it records: the one the C tests use. */
#include "../../c/three_point_frame.h"

static int failed(const char* step) {
  fprintf(stderr, "orlune_consumer: %s failed\n", step);
  return 1;
}

int main(int argc, char** argv) {
  char run_path[4096], frame_path[4096];
  uint8_t frame[4096];
  int32_t size;
  uint64_t timestamp = 0;
  OrluneRecorderHandle* recorder;
  OrlunePlaybackBase* playback;
  FILE* out;

  if (argc != 2) {
    fprintf(stderr, "usage: orlune_consumer <dir>\n");
    return 2;
  }
  snprintf(run_path, sizeof run_path, "%s/run.orln", argv[1]);
  snprintf(frame_path, sizeof frame_path, "%s/frame.bin", argv[1]);

  /* One file, no limits, no time stamp in its name: exactly <dir>/run.orln. */
  recorder = orlune_recorder_create(run_path, false, 0, 0, 0, 0, 0, 0, 1);
  if (recorder == NULL) return failed("orlune_recorder_create");
  if (orlune_recorder_record_frame(&recorder, kThreePointFrame, sizeof kThreePointFrame) !=
      ORLUNE_RECORD_OK) {
    orlune_recorder_finalize(recorder);
    return failed("orlune_recorder_record_frame");
  }
  if (orlune_recorder_frames_recorded(&recorder) != 1) {
    orlune_recorder_finalize(recorder);
    return failed("orlune_recorder_frames_recorded");
  }
  if (orlune_recorder_finalize(recorder) != ORLUNE_FINALIZE_OK) {
    return failed("orlune_recorder_finalize");
  }

  playback = orlune_playback_create(false);
  if (playback == NULL) return failed("orlune_playback_create");
  if (orlune_playback_open_file(&playback, run_path) != ORLUNE_PLAYBACK_OK ||
      orlune_playback_next_frame(&playback) != ORLUNE_NEXT_FRAME_READ) {
    orlune_playback_free(playback);
    return failed("reading the recorded frame");
  }
  size = orlune_playback_current_frame(&playback, frame, sizeof frame);
  if (orlune_playback_current_frame_timestamp(&playback, &timestamp) != ORLUNE_PLAYBACK_OK ||
      orlune_playback_next_frame(&playback) != ORLUNE_NEXT_FRAME_END_OF_FILE) {
    orlune_playback_free(playback);
    return failed("reading to the end of the file");
  }
  orlune_playback_free(playback);
  /* The frame comes back as it was recorded, byte for byte, with its time stamp. */
  if (size != (int32_t)sizeof kThreePointFrame ||
      memcmp(frame, kThreePointFrame, sizeof kThreePointFrame) != 0) {
    return failed("comparing the frame played back");
  }
  if (timestamp != UINT64_C(1700000000123456789)) return failed("reading the time stamp");

  out = fopen(frame_path, "wb");
  if (out == NULL) return failed("creating frame.bin");
  if (fwrite(frame, 1, (size_t)size, out) != (size_t)size) {
    fclose(out);
    return failed("writing frame.bin");
  }
  if (fclose(out) != 0) return failed("writing frame.bin");
  printf("recorded and played back 1 frame of %d bytes, time stamp %llu ns: %s\n", (int)size,
         (unsigned long long)timestamp, frame_path);
  return 0;
}
