/*
 * Checks that OutputFile joins the pieces of an append into one record, creates only files that do
 * not yet exist, and reports other open failures with the system's text.
 */
#include "crates/orlune_recorder/output_file.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crates/orlune_recorder/recorder_test_support.h"

namespace orl::rec {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TEST(OutputFile, AppendsRecordsWhole) {
  TempDir tmp;
  auto file = OutputFile::create_new(tmp.path() / "f");
  ASSERT_TRUE(file.ok());
  // b is empty, so the first append writes only a; c is large enough to exercise a long positioned
  // write.
  const Bytes a{1, 2, 3}, b{}, c(100000, 7);
  ASSERT_TRUE(file->append({a, b}).ok());
  ASSERT_TRUE(file->append({c, a}).ok());
  // size() counts every appended byte, and the empty piece adds none.
  EXPECT_EQ(file->size(), 3u + 100000u + 3u);
  ASSERT_TRUE(file->close().ok());
  Bytes expected = a;
  expected.insert(expected.end(), c.begin(), c.end());
  expected.insert(expected.end(), a.begin(), a.end());
  EXPECT_EQ(testing::read_bytes(tmp.path() / "f"), expected);
}

TEST(OutputFile, NeverOpensWhatExists) {
  TempDir tmp;
  { std::ofstream(tmp.path() / "taken") << "data"; }
  // A dangling symbolic link looks absent to a metadata check; creation must still refuse it
  // rather than create the file it points to.
  fs::create_symlink(tmp.path() / "elsewhere", tmp.path() / "link");
  for (const char* name : {"taken", "link"}) {
    SCOPED_TRACE(name);
    auto file = OutputFile::create_new(tmp.path() / name);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().text(),
              fmt::format("Output file \"{}\" already exists", (tmp.path() / name).string()));
  }
  EXPECT_EQ(testing::read_text(tmp.path() / "taken"), "data");
  // The link's target was not created, so opening the link never followed it.
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
}

TEST(OutputFile, OtherOpenErrorsAreTheSystems) {
  TempDir tmp;
  auto file = OutputFile::create_new(tmp.path() / "missing" / "f");
  ASSERT_FALSE(file.ok());
  // A missing parent directory is not EEXIST, so the system's text is returned unchanged.
  EXPECT_EQ(file.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orl::rec
