/* The recorder's C interface from plain C: argument checks, result codes, file splitting and
 * the bytes of the files written. */
#include "orlune_api.h"

#include "check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* One stream-framed message: a single segment of six words holding an OrluneFrame whose
 * header says message type OrluneFrame (2) and frame index 7; config and points are unset. */
static const uint8_t kFrame[] = {
    0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, /* segment table: 1 segment, 6 words */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, /* root: struct, 0 data words, 3 pointers */
    0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, /* header: struct 2 words on, 2 data words */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* config: unset */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* points: unset */
    0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, /* message type 2, frame index 7 */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* device number 0 */
};

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Reads a whole file into a malloc'd buffer. */
static uint8_t* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  uint8_t* data = NULL;
  long n;
  *size = 0;
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = (uint8_t*)malloc(n > 0 ? (size_t)n : 1);
  if (data != NULL && fread(data, 1, (size_t)n, f) == (size_t)n) *size = (size_t)n;
  fclose(f);
  return data;
}

/* Checks a data log holding `frames` frames numbered from `first_index`. */
static void check_file(const char* path, uint32_t frames, uint32_t first_index) {
  size_t size = 0, at = 36;
  uint32_t count = 0;
  uint8_t* data = read_file(path, &size);
  CHECK(data != NULL);
  if (data == NULL) return;
  CHECK(size >= 36 && memcmp(data, "ORLN", 4) == 0 && le32(data + 4) == 28);
  CHECK(size >= 36 && le32(data + 20) == 0x00030552u);
  while (size >= 36 && at + 26 <= size) {
    uint32_t body = le32(data + at + 20);
    CHECK(le32(data + at + 16) == first_index + count);   /* frame_index_log */
    CHECK(data[at + 24] == 2 && data[at + 25] == 0);      /* message type */
    at += 26 + body;
    ++count;
  }
  CHECK(at == size);
  CHECK(count == frames);
  free(data);
}

int main(void) {
  char dir[] = "/tmp/orl_rec_c_XXXXXX";
  char path[256], bad_path[256], file0[256], file1[256];
  const uint8_t junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  OrluneRecorderHandle* handle = NULL;
  OrluneRecorderHandle* null_handle = NULL;

  if (mkdtemp(dir) == NULL) return 1;
  snprintf(path, sizeof path, "%s/run.orln", dir);
  snprintf(bad_path, sizeof bad_path, "%s/r\xff.orln", dir);
  snprintf(file0, sizeof file0, "%s/run.000.orln", dir);
  snprintf(file1, sizeof file1, "%s/run.001.orln", dir);

  /* Creation refuses bad arguments. */
  CHECK(orlune_recorder_create(NULL, false, 0, 0, 0, 0, 0, 0, 4) == NULL);
  CHECK(orlune_recorder_create(bad_path, false, 0, 0, 0, 0, 0, 0, 4) == NULL);
  CHECK(orlune_recorder_create(path, false, 0, 0, 0, 0, 0, 0, 0) == NULL);
  CHECK(orlune_recorder_create(path, false, 3, 0, 0, 2, 0, 0, 4) == NULL); /* 3 per file > 2 */

  /* NULL handles. */
  CHECK(orlune_recorder_record_frame(NULL, kFrame, sizeof kFrame) == ORLUNE_RECORD_NULL_ARGUMENT);
  CHECK(orlune_recorder_record_frame(&null_handle, kFrame, sizeof kFrame) == -2);
  CHECK(orlune_recorder_frames_recorded(NULL) == ORLUNE_RECORDER_COUNT_INVALID);
  CHECK(orlune_recorder_split_count(&null_handle) == 4294967295u);
  CHECK(orlune_recorder_finalize(NULL) == -1);

  /* Two frames per file, no time stamp in the names. */
  handle = orlune_recorder_create(path, false, 2, 0, 0, 0, 0, 0, 4);
  CHECK(handle != NULL);
  if (handle == NULL) goto done;
  CHECK(orlune_recorder_frames_recorded(&handle) == 0);
  CHECK(orlune_recorder_split_count(&handle) == 1);
  CHECK(orlune_recorder_record_frame(&handle, kFrame, sizeof kFrame) == ORLUNE_RECORD_OK);
  CHECK(orlune_recorder_record_frame(&handle, NULL, sizeof kFrame) == -2);
  CHECK(orlune_recorder_record_frame(&handle, junk, 0) == ORLUNE_RECORD_FAILED);
  CHECK(orlune_recorder_record_frame(&handle, junk, sizeof junk) == ORLUNE_RECORD_FAILED);
  CHECK(orlune_recorder_record_frame(&handle, kFrame, sizeof kFrame) == ORLUNE_RECORD_OK);
  CHECK(orlune_recorder_record_frame(&handle, kFrame, sizeof kFrame) == ORLUNE_RECORD_SPLIT);
  CHECK(orlune_recorder_frames_recorded(&handle) == 3);
  CHECK(orlune_recorder_split_count(&handle) == 2);
  CHECK(orlune_recorder_finalize(handle) == 1);

  check_file(file0, 2, 0);
  check_file(file1, 1, 2);

done:
  unlink(file0);
  unlink(file1);
  rmdir(dir);
  return check_report();
}
