/* The playback's C interface from plain C, against a data-log file written byte by byte. */
#include "orlune_api.h"

#include "check.h"
#include "three_point_frame.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The 36-byte preamble: "ORLN", header size 28, created 1,700,000,000 s, API 0.3.5, 26, 0. */
static const uint8_t kPreamble[] = {
    'O',  'R',  'L',  'N',  0x1c, 0x00, 0x00, 0x00,                         /* prefix */
    0x00, 0xf1, 0x53, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* created */
    0x52, 0x05, 0x03, 0x00, 0x1a, 0x00, 0x00, 0x00,                         /* version, 26 */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                         /* total frames */
};

static void put_le(FILE* f, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) fputc((int)((value >> (8 * i)) & 0xFF), f);
}

/* A 26-byte frame header for kThreePointFrame with the given message type. */
static void put_frame(FILE* f, uint16_t message_type) {
  put_le(f, 1700000000u, 8);
  put_le(f, 123456789u, 4);
  put_le(f, 0x00020251u, 4);
  put_le(f, 0, 4);
  put_le(f, sizeof kThreePointFrame, 4);
  put_le(f, message_type, 2);
  fwrite(kThreePointFrame, 1, sizeof kThreePointFrame, f);
}

int main(void) {
  char dir[] = "/tmp/orl_playback_c_XXXXXX";
  if (mkdtemp(dir) == NULL) return 1;
  char good[256], bad[256];
  snprintf(good, sizeof good, "%s/good.orln", dir);
  snprintf(bad, sizeof bad, "%s/bad.orln", dir);

  /* Two frames, the second stored under a header of type 1, then 10 bytes of a header. */
  FILE* f = fopen(good, "wb");
  fwrite(kPreamble, 1, sizeof kPreamble, f);
  put_frame(f, 2);
  put_frame(f, 1);
  put_le(f, 0, 8);
  put_le(f, 0, 2);
  fclose(f);
  f = fopen(bad, "wb");
  fwrite("ORLX", 1, 4, f);
  fwrite(kPreamble + 4, 1, sizeof kPreamble - 4, f);
  fclose(f);

  /* NULL handles and addresses. */
  OrlunePlaybackBase* none = NULL;
  uint64_t value = 42;
  uint8_t small[8];
  CHECK(orlune_playback_open_file(NULL, good) == 0);
  CHECK(orlune_playback_open_file(&none, good) == 0);
  CHECK(!orlune_playback_is_file_open(&none));
  CHECK(orlune_playback_next_frame(&none) == -2);
  CHECK(orlune_playback_next_frame(NULL) == -2);
  CHECK(orlune_playback_current_frame(&none, small, sizeof small) == -1);
  CHECK(orlune_playback_current_frame_index(&none, &value) == 0);
  CHECK(orlune_playback_current_frame_timestamp(NULL, &value) == 0);
  CHECK(orlune_playback_reset(&none) == 0);
  CHECK(value == 42);
  orlune_playback_free(NULL);

  /* Without filtering a frame comes out byte for byte as it was stored. */
  OrlunePlaybackBase* playback = orlune_playback_create(false);
  CHECK(playback != NULL);
  CHECK(!orlune_playback_is_file_open(&playback));
  CHECK(orlune_playback_next_frame(&playback) == -1);
  CHECK(orlune_playback_reset(&playback) == 0);
  CHECK(orlune_playback_open_file(&playback, NULL) == 0);
  CHECK(orlune_playback_open_file(&playback, "/tmp/\xff\xfe-not-utf8.orln") == 0);
  CHECK(orlune_playback_open_file(&playback, bad) == 0);
  CHECK(!orlune_playback_is_file_open(&playback));
  CHECK(orlune_playback_open_file(&playback, good) == 1);
  CHECK(orlune_playback_is_file_open(&playback));

  CHECK(orlune_playback_next_frame(&playback) == 1);
  CHECK(orlune_playback_current_frame_index(&playback, &value) == 1 && value == 1);
  CHECK(orlune_playback_current_frame_timestamp(&playback, &value) == 1 &&
        value == 1700000000123456789ull);
  CHECK(orlune_playback_current_frame_index(&playback, NULL) == 0);
  uint8_t out[1024];
  CHECK(orlune_playback_current_frame(&playback, out, 0) == 0);
  CHECK(orlune_playback_current_frame(&playback, out, sizeof kThreePointFrame - 1) == 0);
  CHECK(orlune_playback_current_frame(&playback, out, sizeof out) ==
        (int32_t)sizeof kThreePointFrame);
  CHECK(memcmp(out, kThreePointFrame, sizeof kThreePointFrame) == 0);

  /* The refused frame: -1, the index stays, then the end of the file (a partial header). */
  CHECK(orlune_playback_next_frame(&playback) == -1);
  CHECK(orlune_playback_current_frame_index(&playback, &value) == 1 && value == 1);
  CHECK(orlune_playback_next_frame(&playback) == 0);
  CHECK(orlune_playback_next_frame(&playback) == 0);

  /* A failed open keeps the file; reset goes back to the first frame. */
  CHECK(orlune_playback_open_file(&playback, bad) == 0);
  CHECK(orlune_playback_is_file_open(&playback));
  CHECK(orlune_playback_reset(&playback) == 1);
  CHECK(orlune_playback_current_frame_index(&playback, &value) == 1 && value == 0);
  CHECK(orlune_playback_next_frame(&playback) == 1);
  orlune_playback_free(playback);

  /* With filtering the point of drop reason 4 is gone: one 48-byte list element less. */
  playback = orlune_playback_create(true);
  CHECK(orlune_playback_open_file(&playback, good) == 1);
  CHECK(orlune_playback_next_frame(&playback) == 1);
  CHECK(orlune_playback_current_frame(&playback, out, sizeof out) ==
        (int32_t)sizeof kThreePointFrame - 48);
  orlune_playback_free(playback);

  unlink(good);
  unlink(bad);
  rmdir(dir);
  return check_report();
}
