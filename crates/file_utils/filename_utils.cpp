/*
 * Takes a path apart by its bytes into last component, stem, extension and parent, turns bytes
 * into UTF-8 with replacements, formats local times, and builds a recording's next output path.
 * generate_output_path drives the rest: it takes stem, extension and directory from the base path,
 * creates a missing directory, and appends the optional timestamp and index. It refuses a path
 * where stat already finds something.
 */
#include "crates/file_utils/filename_utils.h"

#include <chrono>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/platform.h"
#include "base/utf8.h"
#include "logging_utils/log.h"

namespace orl::file_utils {
namespace fs = std::filesystem;

namespace {

// The path's bytes with trailing '/' and "/." removed (a lone "." stays).
std::string_view trimmed(std::string_view s) {
  // Loops because one removal can expose another: "a/b/./" loses '/' to become "a/b/.", then "/."
  // to become "a/b". The size checks keep a lone "/" or "." as it is.
  while (true) {
    if (s.size() > 1 && s.back() == '/') {
      s.remove_suffix(1);
    } else if (s.size() > 1 && s.ends_with("/.")) {
      s.remove_suffix(2);
    } else {
      return s;
    }
  }
}

// Splits the last component into stem and extension.
struct NameParts {
  std::string stem;
  std::optional<std::string> ext;
};
NameParts split_name(const std::string& name) {
  const auto dot = name.rfind('.');
  // The last dot decides, so "run.v2.bin" splits into "run.v2" and "bin". A dot at index 0 gives
  // no extension, and a trailing dot gives an empty one ("rec." -> "rec" and "").
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Whether the path's metadata can be read (it exists, following symbolic links).
bool metadata_readable(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ---- Path pieces --------------------------------------------------------------------------

std::optional<std::string> file_name(const fs::path& path) {
  std::string_view s = trimmed(path.native());
  const auto slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  // An empty last component comes from "" or "/", since trimming keeps "/" and nothing follows its
  // slash. "a/.." lands here as "..".
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> file_stem(const fs::path& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  return split_name(*name).stem;
}

std::optional<std::string> extension(const fs::path& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  return split_name(*name).ext;
}

std::optional<fs::path> parent(const fs::path& path) {
  std::string_view s = trimmed(path.native());
  if (s.empty() || s == "/") return std::nullopt;
  const auto slash = s.rfind('/');
  // A bare name yields an empty path, not none; generate_output_path turns that into ".".
  if (slash == std::string_view::npos) return fs::path();
  std::string_view dir = s.substr(0, slash);
  // Collapse repeated separators between the parent and the name ("a//b" -> "a").
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // Only a slash at index 0 leaves dir empty here, so "/run.orln" has the root as its parent.
  if (dir.empty()) return fs::path("/");
  return fs::path(std::string(dir));
}

// ---- Texts ----------------------------------------------------------------------------------

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto problem = find_utf8_problem(bytes);
    if (!problem) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, problem->valid_up_to));
    out.append("\xEF\xBF\xBD");
    // Without error_len, the rest of the input is dropped behind one replacement, so the test's
    // "end" input with a sequence cut off at the end yields "end" plus one replacement. Otherwise
    // only the error_len bad bytes are skipped and scanning resumes, as with the trailing "x" of
    // the "bad" test case.
    const std::size_t skip = problem->error_len.value_or(bytes.size() - problem->valid_up_to);
    bytes.remove_prefix(problem->valid_up_to + skip);
  }
  return out;
}

// ---- Names ----------------------------------------------------------------------------------

LocalDateTime LocalDateTime::from_time_t(std::time_t t) {
  LocalDateTime local;
#if ORL_PLATFORM_WINDOWS
  localtime_s(&local.fields, &t);
#else
  // localtime_r does not promise to read TZ again; tzset makes a changed TZ count.
  tzset();
  localtime_r(&t, &local.fields);
#endif
  return local;
}

LocalDateTime LocalDateTime::now() {
  return from_time_t(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

std::string timestamp_text(const LocalDateTime& time) {
  const std::tm& tm = time.fields;
  // tm_year counts from 1900 and tm_mon from 0. Each field is zero-padded, so hour 9 comes out as
  // "09" and month index 2 as "03".
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<fs::path> generate_output_path(const FileNameConfig& config,
                                      const std::optional<LocalDateTime>& time) {
  const std::string stem = lossy_utf8(file_stem(config.base_path).value_or(""));
  const std::string ext = lossy_utf8(extension(config.base_path).value_or(""));
  fs::path dir = parent(config.base_path).value_or(fs::path());
  // A bare name's parent is empty. "." gives stat a directory to check and makes the result
  // "./run.orln".
  if (dir.empty()) dir = ".";

  if (!metadata_readable(dir)) {
    ORL_WARN(kLogTarget, "Output directory does not exist. Creating: {}", path_debug(dir));
    std::error_code ec;
    // The error_code overload reports failure instead of throwing. It creates every missing
    // parent, as for "a/b" in the tests.
    fs::create_directories(dir, ec);
    if (ec) {
      return Error(platform::os_error_text(ec.value()))
          .with_context(fmt::format("Failed to create output directory: {}", path_debug(dir)));
    }
  }

  std::string name = stem;
  if (config.with_timestamp) {
    name += '_';
    name += timestamp_text(time ? *time : LocalDateTime::now());
  }
  // The index follows the timestamp and goes before the extension, padded to three digits: 7 gives
  // ".007" and 1000 gives ".1000". An empty extension adds no dot, so "rec." comes out without its
  // trailing dot.
  if (config.split_index) fmt::format_to(std::back_inserter(name), ".{:03}", *config.split_index);
  if (!ext.empty()) {
    name += '.';
    name += ext;
  }

  fs::path out = dir / name;
  // Anything stat reaches counts, a directory included. The file itself is not created here.
  if (metadata_readable(out)) {
    return Error(fmt::format("Output file {} already exists", path_debug(out)));
  }
  return out;
}

}  // namespace orl::file_utils
