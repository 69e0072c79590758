// Child process for the logger tests. Arguments: how to install ("none", "c", "cxx", "twice"),
// then records to write as level|target|message triples.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "logging_utils/log.h"
#include "logging_utils/logger.h"

extern "C" void orlune_log_init_c(void);

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "c") {
    orlune_log_init_c();
  } else if (mode == "cxx") {
    if (!orl::log::orlune_log_init().ok()) return 3;
  } else if (mode == "twice") {
    if (!orl::log::orlune_log_init().ok()) return 3;
    if (orl::log::orlune_log_init().ok()) return 4;  // the second must fail
    orlune_log_init_c();                             // and from C it changes nothing
  }
  if (mode == "threads") {
    // Four threads racing to write long records: every line must come out whole.
    if (!orl::log::orlune_log_init().ok()) return 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        const std::string body(300, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) ORL_INFO("probe", "{} {}", t, body);
      });
    }
    for (auto& th : threads) th.join();
    return 0;
  }
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto a = arg.find('|');
    auto b = arg.find('|', a + 1);
    std::string level = arg.substr(0, a), target = arg.substr(a + 1, b - a - 1),
                message = arg.substr(b + 1);
    using orl::log::Level;
    Level l = level == "error" ? Level::Error
              : level == "warn" ? Level::Warn
              : level == "info" ? Level::Info
              : level == "debug" ? Level::Debug
                                 : Level::Trace;
    ORL_LOG(l, target, "{}", message);
  }
  return 0;
}
