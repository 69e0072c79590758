// Installation of the process's standard-error logger.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "logging_utils/log.h"

namespace orl::log {

// Name of the level-filter variable: comma-separated directives, optional "/pattern".
inline constexpr const char* kFilterEnvVar = "ORLUNE_LOG";
// Name of the colour variable: "always", "never", anything else automatic.
inline constexpr const char* kStyleEnvVar = "ORLUNE_LOG_STYLE";

struct Directive {
  std::optional<std::string> target;  // none: applies to every target
  Level level = Level::Info;
};

// The parsed level-filter variable.
struct FilterSpec {
  std::vector<Directive> directives;
  std::optional<std::string> pattern;     // message pattern, when one was given
  std::vector<std::string> warnings;      // "invalid logging spec ..." texts
};

// Parses a level-filter value. Invalid parts are left out and described in `warnings`.
FilterSpec parse_filter_spec(std::string_view spec);

// Builds the logger from the environment and installs it as the process's logger. Fails with
// an error when a logger is installed already; the installed one stays in force.
Status orlune_log_init();

}  // namespace orl::log
