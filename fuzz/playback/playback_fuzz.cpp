// Feeds arbitrary bytes to the playback reader as a data-log file and reads every frame.
//
// The same bytes are also written in two steps: the reader opens the first part, reads to the
// end, then reads on after the rest has been appended. Both ways must yield the same frames,
// which checks that a frame cut by the end of a growing file is never lost or misread.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crates/orlune_playback_base/orlune_playback_base.h"

namespace {

using orl::playback::FrameReadError;
using orl::playback::OrlunePlaybackBase;

constexpr std::size_t kMaxPointsToSerialize = 100'000;

std::string temp_file() {
  char name[] = "/tmp/orl_playback_fuzz_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) abort();
  close(fd);
  return name;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size, bool append) {
  const int fd = open(path.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
  if (fd < 0) abort();
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  close(fd);
}

struct Seen {
  orl::rec::FrameLogHeader header;
  std::size_t points;
  bool operator==(const Seen&) const = default;
};

// Reads until the end of the file, recording each frame read. Every call consumes a frame
// header or ends, so the bound is never reached by a correct reader.
void read_to_end(OrlunePlaybackBase& reader, std::size_t max_calls, std::vector<Seen>& seen) {
  for (std::size_t i = 0; i < max_calls; ++i) {
    auto status = reader.next_frame();
    if (status.ok()) {
      seen.push_back({reader.frame_header(), reader.frame().points.size()});
      // What the C interface hands out must serialize. A few bytes can legally claim millions
      // of empty points; serializing those twice would only measure the allocator.
      if (reader.frame().points.size() <= kMaxPointsToSerialize) {
        std::vector<std::uint8_t> out(reader.frame().serialized_size());
        if (!reader.frame().serialize_to_buffer(out).ok()) abort();
      }
      continue;
    }
    if (status.error().kind() == FrameReadError::Kind::EndOfFile) return;
    (void)status.error().debug_text();
  }
  abort();  // the reader did not reach the end
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string whole_path = temp_file();
  static const std::string split_path = temp_file();
  static OrlunePlaybackBase whole(false);
  static OrlunePlaybackBase split(true);
  const std::size_t max_calls = size / orl::rec::kFrameLogHeaderSize + 4;

  write_file(whole_path, data, size, false);
  std::vector<Seen> whole_seen;
  if (whole.open_file(whole_path).ok()) {
    read_to_end(whole, max_calls, whole_seen);
    const auto first_pass = whole.frames_read();
    if (!whole.reset().ok()) abort();
    std::vector<Seen> again;
    read_to_end(whole, max_calls, again);
    if (again != whole_seen || whole.frames_read() != first_pass) abort();
  }

  if (size < orl::rec::kDataLogPreambleSize) return 0;
  constexpr std::size_t kPreamble = orl::rec::kDataLogPreambleSize;
  const std::size_t cut = kPreamble + (size - kPreamble) / 2;
  write_file(split_path, data, cut, false);
  std::vector<Seen> split_seen;
  if (!split.open_file(split_path).ok()) return 0;
  read_to_end(split, max_calls, split_seen);
  write_file(split_path, data + cut, size - cut, true);
  read_to_end(split, max_calls, split_seen);
  // The filtering reader keeps fewer points; compare headers and order only.
  if (split_seen.size() != whole_seen.size()) abort();
  for (std::size_t i = 0; i < split_seen.size(); ++i) {
    if (!(split_seen[i].header == whole_seen[i].header)) abort();
  }
  return 0;
}
