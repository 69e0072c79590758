/*
 * Checks the filename helpers on fixed inputs: the timestamp under several TZ settings, output
 * names built from stem, time, index and extension, directory creation and both refusals, the
 * byte-level path pieces, and the debug and lossy text forms. Time cases convert one fixed epoch
 * second through start_in, and file-system cases run inside a TempDir.
 */
#include "crates/file_utils/filename_utils.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace orl::file_utils {
namespace {
namespace fs = std::filesystem;

// 2024-03-05 14:07:09 UTC.
constexpr std::time_t kStart = 1709647629;

using orl::testing::TempDir;

// setenv with overwrite replaces TZ, and outside Windows from_time_t calls tzset, so the new zone
// applies to this conversion. TZ stays changed afterwards, which is why the timestamp test puts
// back "UTC0" at its end.
LocalDateTime start_in(const char* tz) {
  ::setenv("TZ", tz, 1);
  return LocalDateTime::from_time_t(kStart);
}

TEST(TimestampText, FollowsTheProcessTimeZone) {
  struct Case {
    const char* tz;
    const char* expected;
  };
  // POSIX TZ offsets are written with the sign reversed. "XST-3" is three hours ahead of UTC, so
  // 14:07:09 becomes 17:07:09. "ZST-10" gives 00:07:09 on the next day, which moves the date
  // digits as well.
  const Case kCases[] = {
      {"UTC0", "20240305_140709"},
      {"XST-3", "20240305_170709"},    // UTC+3
      {"YST11", "20240305_030709"},    // UTC-11
      {"ZST-10", "20240306_000709"},   // crosses midnight
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tz);
    auto t = start_in(c.tz);
    EXPECT_EQ(timestamp_text(t), c.expected);
  }
  ::setenv("TZ", "UTC0", 1);
}

TEST(GenerateOutputPath, BuildsNamesFromStemTimeIndexAndExtension) {
  TempDir tmp;
  const auto start = start_in("UTC0");
  struct Case {
    const char* base;
    std::optional<std::uint32_t> index;
    bool timestamp;
    const char* expected;
  };
  // A four-digit index is printed in full, and a name with two dots keeps the first one in its
  // stem. ".orln" has no extension, so the timestamp follows the whole name.
  const Case kCases[] = {
      {"run.orln", std::nullopt, true, "run_20240305_140709.orln"},
      {"run.orln", 0, true, "run_20240305_140709.000.orln"},
      {"run.orln", 2, true, "run_20240305_140709.002.orln"},
      {"run.orln", 1000, true, "run_20240305_140709.1000.orln"},
      {"run.orln", std::nullopt, false, "run.orln"},
      {"run.orln", 7, false, "run.007.orln"},
      {"run.v2.bin", std::nullopt, false, "run.v2.bin"},
      {"noext", 1, false, "noext.001"},
      {".orln", std::nullopt, true, ".orln_20240305_140709"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.base);
    // Every case uses the same directory, and "run.orln" repeats without hitting the existing-file
    // refusal, because generate_output_path only picks a path and creates no file.
    FileNameConfig config{tmp.path() / c.base, c.index, c.timestamp};
    auto path = generate_output_path(config, start);
    ASSERT_TRUE(path.ok()) << path.error().text();
    EXPECT_EQ(*path, tmp.path() / c.expected);
  }
}

TEST(GenerateOutputPath, BareNameGoesIntoCurrentDirectory) {
  TempDir tmp;
  const auto old = fs::current_path();
  fs::current_path(tmp.path());
  auto path = generate_output_path({"run.orln", std::nullopt, false}, std::nullopt);
  // The old directory comes back before the assertions, since a failing ASSERT returns early and
  // would leave later tests in the temporary directory.
  fs::current_path(old);
  ASSERT_TRUE(path.ok());
  // Compared as text to show the "./" prefix that comes from the empty parent.
  EXPECT_EQ(path->native(), "./run.orln");
}

TEST(GenerateOutputPath, CreatesMissingDirectories) {
  TempDir tmp;
  const auto dir = tmp.path() / "a" / "b";
  auto path = generate_output_path({dir / "run.orln", 0, false}, std::nullopt);
  ASSERT_TRUE(path.ok());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(*path, dir / "run.000.orln");
  EXPECT_FALSE(fs::exists(*path));  // the file itself is not created here
}

TEST(GenerateOutputPath, RefusesDirectoryThatCannotBeCreated) {
  TempDir tmp;
  // A regular file sits where a directory component is needed, so create_directories fails for
  // "file/sub".
  std::ofstream(tmp.path() / "file") << "x";
  const auto dir = tmp.path() / "file" / "sub";
  auto path = generate_output_path({dir / "run.orln", std::nullopt, false}, std::nullopt);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().text(), "Failed to create output directory: \"" + dir.string() + "\"");
  EXPECT_EQ(path.error().root(), "Not a directory (os error 20)");
}

TEST(GenerateOutputPath, RefusesExistingFile) {
  TempDir tmp;
  std::ofstream(tmp.path() / "run.orln") << "keep";
  auto path = generate_output_path({tmp.path() / "run.orln", std::nullopt, false}, std::nullopt);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().text(),
            "Output file \"" + (tmp.path() / "run.orln").string() + "\" already exists");
}

TEST(PathPieces, FollowLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> name, stem, ext, parent;
  };
  using std::nullopt;
  // Edge cases: "..orln" splits at its last dot into stem "." and extension "orln", and "rec." has
  // an empty extension rather than none. Trailing "/" and "/." are ignored, "a//run.bin" has
  // parent "a", and "a/.." has no name but still a parent.
  const Case kCases[] = {
      {"logs/run.orln", "run.orln", "run", "orln", "logs"},
      {"run.orln", "run.orln", "run", "orln", ""},
      {"/run.orln", "run.orln", "run", "orln", "/"},
      {"a/b.c/run", "run", "run", nullopt, "a/b.c"},
      {".orln", ".orln", ".orln", nullopt, ""},
      {"..orln", "..orln", ".", "orln", ""},
      {"rec.", "rec.", "rec", "", ""},
      {"rec.BIN", "rec.BIN", "rec", "BIN", ""},
      {"dir/run.orln/", "run.orln", "run", "orln", "dir"},
      {"dir/run.orln/.", "run.orln", "run", "orln", "dir"},
      {"a//run.bin", "run.bin", "run", "bin", "a"},
      {"", nullopt, nullopt, nullopt, nullopt},
      {"/", nullopt, nullopt, nullopt, nullopt},
      {"a/..", nullopt, nullopt, nullopt, "a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name(c.path), c.name);
    EXPECT_EQ(file_stem(c.path), c.stem);
    EXPECT_EQ(extension(c.path), c.ext);
    auto p = parent(c.path);
    // Compared as native text, so a bare name's empty parent stays distinct from none.
    EXPECT_EQ(p ? std::optional<std::string>(p->native()) : std::nullopt, c.parent);
  }
}

TEST(Texts, DebugAndLossyForms) {
  struct Case {
    std::string_view in;
    const char* debug;
    const char* lossy;
  };
  const Case kCases[] = {
      {"logs/run.orln", "\"logs/run.orln\"", "logs/run.orln"},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\"", "t\tn\nr\r"},
      {std::string_view("z\0\x01\x7f", 4), "\"z\\0\\u{1}\\u{7f}\"", nullptr},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {"bad\xFFx", "\"bad\\xFFx\"", "bad\xEF\xBF\xBDx"},
      {"end\xE2\x82", "\"end\\xE2\\x82\"", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(debug_quoted(c.in), c.debug);
    if (c.lossy) {
      EXPECT_EQ(lossy_utf8(c.in), c.lossy);
    }
  }
}

}  // namespace
}  // namespace orl::file_utils
