// Output file names of a recording, and the path texts the recorder's log lines and errors
// show.
//
// A name is built from the configured base path:
//
//   <dir>/<stem>[_YYYYmmdd_HHMMSS][.NNN][.<ext>]      e.g. logs/run_20240305_140709.000.orln
//
// The time is the recording's start in local time (the process's time zone, TZ honoured); the
// index is the file's number within the recording, zero-padded to at least three digits. The
// directory is created when missing. A name that exists already is refused: a recording never
// overwrites a file.
#pragma once

#include <ctime>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"

namespace orl::file_utils {

inline constexpr const char* kLogTarget = "file_utils::filename_utils";

// A local date and time together with its UTC offset (tm_gmtoff), as localtime_r gives it.
struct LocalDateTime {
  std::tm fields{};

  // The current wall-clock time in the process's local time zone.
  static LocalDateTime now();
  static LocalDateTime from_time_t(std::time_t t);
};

struct FileNameConfig {
  std::filesystem::path base_path;
  std::optional<std::uint32_t> split_index;
  bool with_timestamp = false;
};

// The path for the next output file: its directory exists (created with its parents when
// missing, with a warning), and nothing exists at the path itself. `time` defaults to the
// current local time. Errors: "Failed to create output directory: {:?}" (over the system's
// error) and "Output file {:?} already exists".
Result<std::filesystem::path> generate_output_path(const FileNameConfig& config,
                                                   const std::optional<LocalDateTime>& time);

// The "_YYYYmmdd_HHMMSS" part without its underscore.
std::string timestamp_text(const LocalDateTime& time);

// ---- Path pieces --------------------------------------------------------------------------
// These look at the path's bytes: the last component is the one after the last '/', with
// trailing '/' and "/." ignored; a last component of ".." has no name.

// The last component, or none for "", "/", "." and names ending in "..".
std::optional<std::string> file_name(const std::filesystem::path& path);
// The last component up to its last dot; a name that only begins with a dot (".orln") is all
// stem.
std::optional<std::string> file_stem(const std::filesystem::path& path);
// The part of the last component after its last dot: none when there is no dot or the only
// dot leads the name; empty for a name ending in a dot.
std::optional<std::string> extension(const std::filesystem::path& path);
// Everything before the last component: "" for a bare name, "/" for a name in the root.
std::optional<std::filesystem::path> parent(const std::filesystem::path& path);

// ---- Texts ----------------------------------------------------------------------------------

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
using ::orl::debug_quoted;
inline std::string path_debug(const std::filesystem::path& path) {
  return debug_quoted(path.native());
}
inline std::string path_display(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace orl::file_utils
