// Reads every frame of a data log through the library's playback interface and decodes it with
// the message schema: one line per frame with its index, its point count, how many points are
// valid and the points' x coordinates.
//
//   orlune_decode <file>
//
// Exits with 0 when the file opened and every frame decoded, else 1.
#include <capnp/serialize.h>
#include <orlune_api.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "orlune_api/orlune_frame.capnp.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orlune_decode <file>\n");
    return 2;
  }
  OrlunePlaybackBase* playback = orlune_playback_create(false);
  if (playback == nullptr || orlune_playback_open_file(&playback, argv[1]) != ORLUNE_PLAYBACK_OK) {
    std::fprintf(stderr, "orlune_decode: cannot open %s\n", argv[1]);
    orlune_playback_free(playback);
    return 1;
  }
  // The library writes a frame into the caller's buffer, and the message reader wants it
  // aligned to words: hence words rather than bytes. 8 MiB to begin with; a frame that does not
  // fit is written again into 64 MiB, as much as a message reader takes in.
  constexpr size_t kMaxWords = size_t{8} << 20;
  std::vector<capnp::word> words(size_t{1} << 20);
  int status = 0;
  int32_t read;
  while ((read = orlune_playback_next_frame(&playback)) == ORLUNE_NEXT_FRAME_READ) {
    int32_t size = 0;
    for (;;) {
      size = orlune_playback_current_frame(&playback, reinterpret_cast<uint8_t*>(words.data()),
                                           words.size() * sizeof(capnp::word));
      if (size != ORLUNE_CURRENT_FRAME_NOT_WRITTEN || words.size() == kMaxWords) break;
      words.resize(kMaxWords);
    }
    if (size <= 0) {
      status = 1;
      break;
    }
    try {
      capnp::FlatArrayMessageReader message(
          kj::arrayPtr(words.data(), static_cast<size_t>(size) / sizeof(capnp::word)));
      orl::wire::OrluneFrame::Reader frame = message.getRoot<orl::wire::OrluneFrame>();
      unsigned valid = 0;
      for (orl::wire::PointData::Reader point : frame.getPoints()) {
        if (point.getDropReason() == orl::wire::DropReason::VALID) ++valid;
      }
      std::printf("frame %u: %u points, %u valid, x =", frame.getHeader().getFrameIndex(),
                  frame.getPoints().size(), valid);
      for (orl::wire::PointData::Reader point : frame.getPoints()) {
        std::printf(" %g", point.getX());
      }
      std::printf("\n");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orlune_decode: %s\n", e.what());
      status = 1;
      break;
    }
  }
  if (read != ORLUNE_NEXT_FRAME_END_OF_FILE) status = 1;
  orlune_playback_free(playback);
  return status;
}
