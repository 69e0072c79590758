/*
 * Builds the process's standard-error logger from environment variables and writes records through
 * it. orlune_log_init parses the filter variable with parse_filter_spec and merges the directives
 * over a default Info directive. It then compiles any message pattern with RE2, chooses colour and
 * sorts the directives longest target first. It publishes the Logger once, by compare-exchange on
 * g_logger, and only then raises g_max_level. enabled and detail::write load the logger with
 * acquire and pick a level by the longest matching target prefix. write formats into thread-local
 * buffers and builds a timestamped line, which it writes under one mutex.
 */
#include "logging_utils/logger.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <re2/re2.h>

#include "base/platform.h"
#include "base/utf8.h"

#if !ORL_PLATFORM_WINDOWS
#include <pthread.h>
#endif

namespace orl::log {

namespace detail {
// Starts at Off, so the macros reject every record until orlune_log_init stores the most verbose
// directive level, which it does only after publishing the logger.
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};
}  // namespace detail

namespace {

// The installed configuration is built once and read without locks afterwards, because nothing
// changes it once it is published.
struct Logger {
  // Directives sorted by descending target length, so the first prefix match is the longest.
  std::vector<Directive> directives;
  // Matched with RE2: time linear in the message, whatever the pattern (no back-references or
  // look-around, so no pattern can make a record take exponential time).
  std::unique_ptr<const re2::RE2> pattern;
  bool colour = false;

  // Returns the level of the longest directive target that is a byte prefix of the record's
  // target. A targetless directive sorts after every named one, so it acts as the fallback.
  // Example: with spn=debug and spn::spn=error, the target spn::spn meets spn::spn first and gets
  // Error.
  Level level_for(std::string_view target) const {
    for (const auto& d : directives) {
      if (!d.target) return d.level;
      if (target.substr(0, d.target->size()) == *d.target) return d.level;
    }
    // orlune_log_init always keeps a targetless directive, so for an installed logger every lookup
    // returns inside the loop.
    return Level::Off;
  }
};

// Written once by the winning installer; never freed (records may be written until exit).
std::atomic<const Logger*> g_logger{nullptr};

// It is a function-local static, so the mutex exists before its first use from any thread or fork
// handler.
std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

// Compares ASCII case-insensitively against the six names, so DeBuG gives Debug. Any other text,
// including text with surrounding blanks, gives nullopt.
std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"off", Level::Off},     {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [name, level] : kNames) {
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (same) return level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps one directive per target, with targetless counting as one target. A later directive
// overwrites the earlier one's level in place, so info,warn leaves a single targetless Warn.
void set_directive(std::vector<Directive>& list, Directive d) {
  for (auto& existing : list) {
    if (existing.target == d.target) {
      existing.level = d.level;
      return;
    }
  }
  list.push_back(std::move(d));
}

// An environment variable's value; absent when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view text(v);
  // A value that is not valid UTF-8 is treated as unset, so its settings fall back to the
  // defaults.
  if (find_utf8_problem(text)) return std::nullopt;
  return std::string(text);
}

// A variable that is set but empty counts as unset here, and its text is not checked for UTF-8.
bool env_non_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Checks run in order of precedence. A non-empty NO_COLOR beats CLICOLOR_FORCE, a non-empty
// CLICOLOR_FORCE wins even off a terminal, and CLICOLOR=0 is checked before the terminal test.
bool resolve_auto_colour() {
  if (env_non_empty("NO_COLOR")) return false;
  if (env_non_empty("CLICOLOR_FORCE")) return true;
  auto clicolor = env_text("CLICOLOR");
  if (clicolor && *clicolor == "0") return false;
  if (!platform::stderr_is_terminal()) return false;
  auto term = env_text("TERM");
  // When TERM is missing or not UTF-8, colour depends only on whether CLICOLOR or CI exists at
  // all.
  if (term && *term != "dumb") return true;
  if (std::getenv("CLICOLOR") != nullptr || std::getenv("CI") != nullptr) return true;
  return false;
}

// Both tables are indexed by the numeric Level value, so their order must follow the enum. write
// never uses entry 0, because it drops Off records.
constexpr std::string_view kLevelNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
constexpr std::string_view kLevelColours[] = {"", "\x1b[31m\x1b[1m", "\x1b[33m", "\x1b[32m",
                                              "\x1b[34m", "\x1b[36m"};
constexpr std::string_view kDim = "\x1b[90m";
constexpr std::string_view kReset = "\x1b[0m";

void append(fmt::memory_buffer& out, std::string_view s) { out.append(s.data(), s.data() + s.size()); }

}  // namespace

// One slash is allowed; the text after it is the pattern, kept even when empty. A second slash
// discards the whole spec and keeps no directives. A bare word is a level when it names one, and
// otherwise a target at Trace.
FilterSpec parse_filter_spec(std::string_view spec) {
  FilterSpec result;
  std::string_view mods = spec;
  std::optional<std::string_view> pattern;
  if (auto slash = spec.find('/'); slash != std::string_view::npos) {
    if (spec.find('/', slash + 1) != std::string_view::npos) {
      result.warnings.push_back(
          fmt::format("invalid logging spec '{}' (too many '/'s)", spec));
      return result;
    }
    mods = spec.substr(0, slash);
    pattern = spec.substr(slash + 1);
  }
  while (!mods.empty()) {
    auto comma = mods.find(',');
    std::string_view part = mods.substr(0, comma);
    // Once the last comma is passed, mods becomes empty and the loop ends. Empty parts, such as
    // the one in a=info,,b=warn, are skipped.
    mods = comma == std::string_view::npos ? std::string_view() : mods.substr(comma + 1);
    std::string_view d = trim(part);
    if (d.empty()) continue;
    auto eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(d)) {
        set_directive(result.directives, {std::nullopt, *level});
      } else {
        set_directive(result.directives, {std::string(d), Level::Trace});
      }
      continue;
    }
    // Only the whole part was trimmed, so blanks before '=' stay in the name: " spn = trace "
    // names the target "spn ".
    std::string_view name = d.substr(0, eq);
    std::string_view level_text = trim(d.substr(eq + 1));
    // A second '=' rejects the part, and the warning quotes the whole part, for example 'a=b=c'.
    if (level_text.find('=') != std::string_view::npos) {
      result.warnings.push_back(fmt::format("invalid logging spec '{}'", d));
      continue;
    }
    if (level_text.empty()) {
      set_directive(result.directives, {std::string(name), Level::Trace});
      continue;
    }
    auto level = parse_level(level_text);
    if (!level) {
      // This warning quotes only the unknown level text, for example 'loud' from a=loud.
      result.warnings.push_back(fmt::format("invalid logging spec '{}'", level_text));
      continue;
    }
    set_directive(result.directives, {std::string(name), *level});
  }
  if (pattern) result.pattern = std::string(*pattern);
  return result;
}

Status orlune_log_init() {
  auto logger = std::make_unique<Logger>();
  // Spec directives are merged over this default, so a bare level in the spec replaces it and
  // named directives are added beside it.
  std::vector<Directive> directives{{std::nullopt, Level::Info}};
  std::optional<bool> colour_choice;

  auto warn = [](const std::string& what) {
    auto line = fmt::format("warning: {}, ignoring it\n", what);
    platform::write_stderr(line.data(), line.size());
  };

  if (auto spec_text = env_text(kFilterEnvVar)) {
    FilterSpec spec = parse_filter_spec(*spec_text);
    // Warnings go straight to standard error during installation, so they come before any record.
    for (const auto& w : spec.warnings) warn(w);
    for (auto& d : spec.directives) set_directive(directives, std::move(d));
    if (spec.pattern) {
      re2::RE2::Options options;
      options.set_log_errors(false);  // the warning below is the only report
      auto pattern = std::make_unique<const re2::RE2>(*spec.pattern, options);
      // A pattern that RE2 refuses is reported and dropped, and the directives still apply.
      if (pattern->ok()) {
        logger->pattern = std::move(pattern);
      } else {
        warn(fmt::format("invalid regex filter - {}", pattern->error()));
      }
    }
  }
  // Only the exact lower-case words count, so Always and auto fall through to the automatic
  // choice.
  if (auto style = env_text(kStyleEnvVar)) {
    if (*style == "always") colour_choice = true;
    if (*style == "never") colour_choice = false;
  }

  logger->colour = colour_choice ? *colour_choice : resolve_auto_colour();
  std::uint8_t max_level = 0;
  // The macro gate uses the most verbose level among the directives. Example: warn,spn=info gives
  // Info (3), so Debug records are skipped before formatting. A spec of only off gives 0, and
  // nothing passes.
  for (const auto& d : directives) max_level = std::max(max_level, static_cast<std::uint8_t>(d.level));
  std::stable_sort(directives.begin(), directives.end(), [](const Directive& a, const Directive& b) {
    std::size_t la = a.target ? a.target->size() : 0;
    std::size_t lb = b.target ? b.target->size() : 0;
    if (la != lb) return la > lb;
    // A named directive with an empty target and the targetless one both have length 0; the named
    // one goes first. stable_sort keeps spec order for all other ties.
    return a.target.has_value() && !b.target.has_value();
  });
  logger->directives = std::move(directives);

  const Logger* expected = nullptr;
  // Only the first installer wins. A later one returns an error, and the unique_ptr frees its
  // Logger, leaving the installed one in force.
  if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
    return Error("attempted to set a logger after the logging system was already initialized");
  }
  logger.release();
#if !ORL_PLATFORM_WINDOWS
  // A thread writing a line while another forks would leave the child a lock that nobody there
  // holds or releases: fork waits for the line, and both processes come out with it unlocked.
  (void)pthread_atfork([] { stderr_mutex().lock(); }, [] { stderr_mutex().unlock(); },
                       [] { stderr_mutex().unlock(); });
#endif
  // The gate is raised only after the logger is published, so a record that passes it finds the
  // logger.
  detail::g_max_level.store(max_level, std::memory_order_relaxed);
  return {};
}

// Runs the same checks as write except formatting and the message pattern, so it can report true
// for a record that the pattern would drop.
bool enabled(Level level, std::string_view target) {
  if (!max_level_allows(level)) return false;
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || level == Level::Off) return false;
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(logger->level_for(target));
}

namespace detail {

void write(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || level == Level::Off) return;
  // The level is checked again here because the macro gate knows only the highest level over all
  // targets.
  if (static_cast<std::uint8_t>(level) > static_cast<std::uint8_t>(logger->level_for(target))) return;

  // One buffer per thread for the message and one for the line; both keep their capacity.
  thread_local fmt::memory_buffer message;
  thread_local fmt::memory_buffer line;
  message.clear();
  line.clear();
  try {
    fmt::vformat_to(std::back_inserter(message), format, args);
  } catch (...) {
    return;  // a bad format string drops the record rather than the process
  }
  std::string_view text(message.data(), message.size());
  // PartialMatch lets the pattern match anywhere in the message, so an anchor such as ^ is needed
  // to tie it to the start. Only the message is matched, not the target or header.
  if (logger->pattern &&
      !re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *logger->pattern)) {
    return;
  }

  std::time_t now = std::time(nullptr);
  std::tm tm{};
#if ORL_PLATFORM_WINDOWS
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  const bool colour = logger->colour;
  const auto lvl = static_cast<std::size_t>(level);
  if (colour) append(line, kDim);
  append(line, "[");
  if (colour) append(line, kReset);
  fmt::format_to(std::back_inserter(line), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z ", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (colour) append(line, kLevelColours[lvl]);
  // Names are left-aligned in five columns, so WARN and INFO get a trailing blank and all levels
  // line up.
  fmt::format_to(std::back_inserter(line), "{:<5}", kLevelNames[lvl]);
  if (colour) append(line, kReset);
  // An empty target leaves out both the target and the blank before it.
  if (!target.empty()) {
    append(line, " ");
    append(line, target);
  }
  if (colour) append(line, kDim);
  append(line, "]");
  if (colour) append(line, kReset);
  append(line, " ");
  // Continuation lines of a multi-line message are indented by four blanks.
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      append(line, text.substr(start));
      break;
    }
    // Each newline is kept and followed by four blanks. Example: first, newline, second becomes
    // "first" and then a line "    second".
    append(line, text.substr(start, nl + 1 - start));
    append(line, "    ");
    start = nl + 1;
  }
  append(line, "\n");
  // The lock covers only the single write, so each whole line reaches the descriptor at once and
  // lines from different threads never interleave.
  std::lock_guard<std::mutex> lock(stderr_mutex());
  platform::write_stderr(line.data(), line.size());
}

}  // namespace detail
}  // namespace orl::log
