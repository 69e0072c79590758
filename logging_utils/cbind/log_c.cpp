// C entry point of the logger set-up.
#include "base/platform.h"
#include "logging_utils/logger.h"

extern "C" ORL_EXPORT void orlune_log_init_c(void) {
  try {
    // A second installation leaves the first logger in force and reports nothing.
    (void)orl::log::orlune_log_init();
  } catch (...) {
  }
}
