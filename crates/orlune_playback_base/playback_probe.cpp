// Child process for the log-line tests: installs the standard-error logger, opens the file
// given as the only argument and reads frames until the first failure. Prints the outcome of
// each step on standard output.
#include <cstdio>

#include "crates/orlune_playback_base/orlune_playback_base.h"
#include "logging_utils/logger.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!orl::log::orlune_log_init().ok()) return 3;
  orl::playback::OrlunePlaybackBase reader(true);
  auto opened = reader.open_file(argv[1]);
  if (!opened.ok()) {
    std::printf("open: %s\n", opened.error().text().c_str());
    return 0;
  }
  for (int i = 0; i < 1000; ++i) {
    auto status = reader.next_frame();
    if (!status.ok()) {
      std::printf("next: %s\n", status.error().debug_text().c_str());
      break;
    }
  }
  std::printf("frames: %llu\n", static_cast<unsigned long long>(reader.frames_read()));
  return 0;
}
