// The logging facade every module writes through.
//
//   ORL_INFO("points_client::points_client", "Received {} groups", n);
//
// Until a logger is installed (orlune_log_init) the global maximum level is Off and a
// statement costs one relaxed atomic load and a comparison: its arguments are not formatted.
// Once installed, records pass the logger's directives and optional message pattern and are
// written whole, one line each, to file descriptor 2.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace orl::log {

// Ordered by verbosity: a record passes a filter level when record <= filter.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

namespace detail {
extern std::atomic<std::uint8_t> g_max_level;
void write(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);
}  // namespace detail

inline bool max_level_allows(Level level) {
  return static_cast<std::uint8_t>(level) <=
         detail::g_max_level.load(std::memory_order_relaxed);
}

// Whether a record of this level and target would be written (logger installed and its
// directives let it through, ignoring any message pattern).
bool enabled(Level level, std::string_view target);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format,
         Args&&... args) {
  detail::write(level, target, format, fmt::make_format_args(args...));
}

}  // namespace orl::log

#define ORL_LOG(level, target, ...)                                      \
  do {                                                                   \
    if (::orl::log::max_level_allows(level)) {                           \
      ::orl::log::log(level, target, __VA_ARGS__);                       \
    }                                                                    \
  } while (0)

#define ORL_ERROR(target, ...) ORL_LOG(::orl::log::Level::Error, target, __VA_ARGS__)
#define ORL_WARN(target, ...) ORL_LOG(::orl::log::Level::Warn, target, __VA_ARGS__)
#define ORL_INFO(target, ...) ORL_LOG(::orl::log::Level::Info, target, __VA_ARGS__)
#define ORL_DEBUG(target, ...) ORL_LOG(::orl::log::Level::Debug, target, __VA_ARGS__)
#define ORL_TRACE(target, ...) ORL_LOG(::orl::log::Level::Trace, target, __VA_ARGS__)
