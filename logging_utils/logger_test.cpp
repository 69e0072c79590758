/*
 * Tests parse_filter_spec directly, then runs the probe program as a child process with a
 * controlled environment and inspects its standard error. The child-process tests cover filtering,
 * line format, colour rules, warnings for bad specs and the linear-time pattern. They also cover
 * silence before installation, a repeated installation, a non-UTF-8 variable and whole lines from
 * racing threads. run_probe removes inherited colour variables unless a case sets them.
 * messages_of keeps only lines whose head has the record format and returns their message text.
 */
#include "logging_utils/logger.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/child_process.h"

namespace orl::log {
namespace {

TEST(FilterSpec, ParsesDirectives) {
  struct Case {
    const char* spec;
    std::vector<std::pair<std::string, Level>> directives;  // "" = no target
    std::vector<std::string> warnings;
    const char* pattern;
  };
  // Directives are listed in the order parse_filter_spec keeps them. " spn = trace " keeps the
  // blank before '=' in the target, and a=b=c quotes the whole part while a=loud quotes only the
  // level.
  const Case kCases[] = {
      {"", {}, {}, nullptr},
      {"debug", {{"", Level::Debug}}, {}, nullptr},
      {"DeBuG", {{"", Level::Debug}}, {}, nullptr},
      {"off", {{"", Level::Off}}, {}, nullptr},
      {"spn=trace", {{"spn", Level::Trace}}, {}, nullptr},
      {" spn = trace ", {{"spn ", Level::Trace}}, {}, nullptr},
      {"points", {{"points", Level::Trace}}, {}, nullptr},
      {"points=", {{"points", Level::Trace}}, {}, nullptr},
      {"a=info,,b=warn, ", {{"a", Level::Info}, {"b", Level::Warn}}, {}, nullptr},
      {"a=info,a=error", {{"a", Level::Error}}, {}, nullptr},
      {"info,warn", {{"", Level::Warn}}, {}, nullptr},
      {"a=loud,b=debug", {{"b", Level::Debug}}, {"invalid logging spec 'loud'"}, nullptr},
      {"a=b=c,info", {{"", Level::Info}}, {"invalid logging spec 'a=b=c'"}, nullptr},
      {"info/abc", {{"", Level::Info}}, {}, "abc"},
      {"info/a/b", {}, {"invalid logging spec 'info/a/b' (too many '/'s)"}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.spec);
    FilterSpec spec = parse_filter_spec(c.spec);
    ASSERT_EQ(spec.directives.size(), c.directives.size());
    for (std::size_t i = 0; i < c.directives.size(); ++i) {
      // A targetless directive is compared as the empty string, which matches the "" entries
      // above.
      EXPECT_EQ(spec.directives[i].target.value_or(""), c.directives[i].first);
      EXPECT_EQ(spec.directives[i].level, c.directives[i].second);
    }
    EXPECT_EQ(spec.warnings, c.warnings);
    if (c.pattern) {
      ASSERT_TRUE(spec.pattern.has_value());
      EXPECT_EQ(*spec.pattern, c.pattern);
    } else {
      EXPECT_FALSE(spec.pattern.has_value());
    }
  }
}

struct ProbeRun {
  std::string err;
  int status = -1;
};

// Runs the probe with the given environment changes ("NAME=value"; "NAME" alone removes NAME)
// and returns its standard error. Standard error is a pipe, so it is never a terminal, and the
// colour conventions of the test's own environment are left out.
ProbeRun run_probe(std::vector<std::string> env_changes, std::vector<std::string> args) {
  for (const char* name : {"NO_COLOR", "CLICOLOR_FORCE", "CLICOLOR"}) {
    bool set_by_test = false;
    // rfind(name, 0) == 0 is a prefix test, so setting CLICOLOR_FORCE also counts as setting
    // CLICOLOR, which the child then inherits instead of having removed.
    for (const auto& c : env_changes) set_by_test = set_by_test || c.rfind(name, 0) == 0;
    if (!set_by_test) env_changes.push_back(name);
  }
  // The probe path from the build goes to run_child ahead of the install mode.
  args.insert(args.begin(), ORL_LOG_PROBE);
  const auto child = orl::testing::run_child(args, env_changes);
  return {child.err, child.exit_code};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A trailing newline adds no empty last line, while blank lines inside the text stay as empty
  // strings.
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The messages of the records in a probe's output, in order.
std::vector<std::string> messages_of(const std::string& text) {
  // Only the line's head goes through std::regex, which recurses per character.
  static const std::regex kHead(
      R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO |DEBUG|TRACE) [^\]]+\] )");
  std::vector<std::string> out;
  for (const auto& line : lines_of(text)) {
    // The head ends at the first "] ". The regex also needs a non-empty target, so records without
    // a target are not counted.
    const auto head_end = line.find("] ");
    if (head_end == std::string::npos) continue;
    if (std::regex_match(line.substr(0, head_end + 2), kHead)) {
      out.push_back(line.substr(head_end + 2));
    }
  }
  return out;
}

// Holds five points_client records, one at each level, and three spn::spn records; each message is
// a short tag for its level and target.
const std::vector<std::string> kAllLevels = {
    "error|points_client::points_client|e", "warn|points_client::points_client|w",
    "info|points_client::points_client|i", "debug|points_client::points_client|d",
    "trace|points_client::points_client|t", "info|spn::spn|si", "debug|spn::spn|sd",
    "trace|spn::spn|st"};

TEST(Logger, FiltersByDirectives) {
  struct Case {
    const char* filter;  // nullptr: variable unset
    std::vector<std::string> expected;
  };
  // With no variable, default Info keeps e, w, i and si. "points" is a prefix of
  // points_client::points_client, so it reaches Trace. In spn=debug,spn::spn=error the longer
  // target wins. "/^s" keeps only messages that start with s.
  const Case kCases[] = {
      {nullptr, {"e", "w", "i", "si"}},
      {"debug", {"e", "w", "i", "d", "si", "sd"}},
      {"spn=trace", {"e", "w", "i", "si", "sd", "st"}},
      {"points", {"e", "w", "i", "d", "t", "si"}},
      {"points_client::points_client=error,spn::spn=off", {"e"}},
      {"off", {}},
      {"warn,spn=info", {"e", "w", "si"}},
      {"spn=debug,spn::spn=error", {"e", "w", "i"}},
      {"trace/^s", {"si", "sd", "st"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.filter ? c.filter : "(unset)");
    std::vector<std::string> env;
    if (c.filter) env.push_back(std::string("ORLUNE_LOG=") + c.filter);
    auto run = run_probe(env, [&] {
      std::vector<std::string> a{"c"};
      a.insert(a.end(), kAllLevels.begin(), kAllLevels.end());
      return a;
    }());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(messages_of(run.err), c.expected) << run.err;
  }
}

TEST(Logger, LineFormatWithoutColour) {
  auto run = run_probe({}, {"cxx", "warn|udp_base::udp_receiver|hello world"});
  const std::regex kExact(
      "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ WARN  udp_base::udp_receiver\\] hello world\n");
  EXPECT_TRUE(std::regex_match(run.err, kExact)) << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

TEST(Logger, ContinuationLinesAreIndented) {
  auto run = run_probe({}, {"c", "error|t|first\nsecond\nthird"});
  auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  EXPECT_NE(lines[0].find("ERROR t] first"), std::string::npos);
  EXPECT_EQ(lines[1], "    second");
  EXPECT_EQ(lines[2], "    third");
}

TEST(Logger, Colour) {
  struct Case {
    std::vector<std::string> env;
    bool colour;
  };
  // Standard error is a pipe, so automatic colour stays off unless CLICOLOR_FORCE is set. "auto"
  // and "Always" are not exact style words, so they take the automatic rule. NO_COLOR beats
  // CLICOLOR_FORCE.
  const Case kCases[] = {
      {{}, false},
      {{"ORLUNE_LOG_STYLE=always"}, true},
      {{"ORLUNE_LOG_STYLE=never", "CLICOLOR_FORCE=1"}, false},
      {{"ORLUNE_LOG_STYLE=auto", "CLICOLOR_FORCE=1"}, true},
      {{"CLICOLOR_FORCE=1", "NO_COLOR=1"}, false},
      {{"ORLUNE_LOG_STYLE=Always"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    auto run = run_probe(c.env, {"c", "error|t|x", "info|t|y"});
    EXPECT_EQ(run.err.find('\x1b') != std::string::npos, c.colour) << run.err;
    if (c.colour) {
      EXPECT_NE(run.err.find("\x1b[90m[\x1b[0m"), std::string::npos);
      EXPECT_NE(run.err.find("\x1b[31m\x1b[1mERROR\x1b[0m"), std::string::npos);
      EXPECT_NE(run.err.find("\x1b[32mINFO \x1b[0m"), std::string::npos);
    }
  }
}

TEST(Logger, WarnsAboutInvalidPartsAndKeepsTheRest) {
  auto run = run_probe({"ORLUNE_LOG=spn=loud,debug"}, {"c", "debug|x|kept"});
  auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  // The warning comes before the record because it is written during installation.
  EXPECT_EQ(lines[0], "warning: invalid logging spec 'loud', ignoring it");
  EXPECT_EQ(messages_of(run.err), std::vector<std::string>{"kept"});

  // The second slash throws away the whole spec, so default Info stays and the debug record is
  // dropped.
  run = run_probe({"ORLUNE_LOG=debug/a/b"}, {"c", "debug|x|dropped", "info|x|kept"});
  lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0], "warning: invalid logging spec 'debug/a/b' (too many '/'s), ignoring it");
  EXPECT_EQ(messages_of(run.err), std::vector<std::string>{"kept"});

  // The bad pattern is dropped, while the info directive still applies.
  run = run_probe({"ORLUNE_LOG=info/(unclosed"}, {"c", "info|x|kept"});
  lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0].rfind("warning: invalid regex filter - ", 0), 0u) << lines[0];
  EXPECT_EQ(messages_of(run.err), std::vector<std::string>{"kept"});
}

TEST(Logger, PatternTakesTimeLinearInTheMessage) {
  // A backtracking matcher takes time doubling with every further letter for this pattern on a
  // run of a's that ends in another letter, and recurses once per character on a long one.
  const std::string no_match = std::string(60, 'a') + "b";
  // The first message fails at the $ after its run, and the long one matches. "ends in aaa"
  // matches at its tail because PartialMatch searches anywhere.
  const std::string long_match(100'000, 'a');
  auto run = run_probe({"ORLUNE_LOG=info/(a+)+$"},
                       {"c", "info|x|" + no_match, "info|x|" + long_match, "info|x|ends in aaa"});
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 200);
  EXPECT_EQ(messages_of(run.err), (std::vector<std::string>{long_match, "ends in aaa"}));
}

TEST(Logger, PatternSyntaxIsLinearTime) {
  // Back-references and look-around have no linear-time match: refused with the matcher's
  // own text, and every record passes as without a pattern.
  for (const char* pattern : {"(a)\\1", "a(?=b)"}) {
    SCOPED_TRACE(pattern);
    auto run = run_probe({std::string("ORLUNE_LOG=info/") + pattern}, {"c", "info|x|aa"});
    auto lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0].rfind("warning: invalid regex filter - invalid ", 0), 0u) << lines[0];
    EXPECT_EQ(messages_of(run.err), std::vector<std::string>{"aa"});
  }
}

TEST(Logger, NothingWrittenWithoutInstallation) {
  // Without installation g_max_level stays Off, so even an error record writes nothing despite
  // ORLUNE_LOG=trace.
  auto run = run_probe({"ORLUNE_LOG=trace"}, {"none", "error|x|e", "trace|x|t"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(Logger, SecondInstallationFailsAndFirstStays) {
  // The probe checks that the second C++ installation fails and then calls the C one.
  auto run = run_probe({"ORLUNE_LOG=warn"}, {"twice", "warn|x|w", "info|x|i"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(messages_of(run.err), std::vector<std::string>{"w"});
}

TEST(Logger, NonUnicodeVariableCountsAsAbsent) {
  // The literal is split so the hex escape stops after ff and does not swallow the hex digits d
  // and e. The invalid byte makes the variable count as unset, leaving default Info.
  auto run = run_probe({"ORLUNE_LOG=\xff" "debug"}, {"c", "debug|x|d", "info|x|i"});
  EXPECT_EQ(messages_of(run.err), std::vector<std::string>{"i"});
}

TEST(Logger, LinesOfThreadsNeverMix) {
  auto run = run_probe({}, {"threads"});
  EXPECT_EQ(run.status, 0);
  auto messages = messages_of(run.err);
  // Four threads times 200 records gives 800.
  ASSERT_EQ(messages.size(), 800u);
  for (const auto& m : messages) {
    // That is a one-digit thread number, a blank and the 300-letter body.
    ASSERT_EQ(m.size(), 302u);
    // Every character from index 2 must equal the first body letter, so any mixing of lines shows.
    EXPECT_EQ(m.find_first_not_of(m[2], 2), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace orl::log
