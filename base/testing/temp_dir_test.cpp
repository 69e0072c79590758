/*
 * Checks TempDir on the real filesystem: creation under the system temporary directory, removal of
 * nested contents, and the throw when mkdtemp fails.
 */
#include "base/testing/temp_dir.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace orl::testing {
namespace {
namespace fs = std::filesystem;

TEST(TempDir, IsANewDirectoryWithThePrefix) {
  TempDir a("orl_temp_dir_test_");
  TempDir b("orl_temp_dir_test_");
  EXPECT_TRUE(fs::is_directory(a.path()));
  EXPECT_TRUE(fs::is_empty(a.path()));
  EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(a.path().filename().string().starts_with("orl_temp_dir_test_"));
  // With the same prefix twice, only mkdtemp's random suffix keeps the two paths apart.
  EXPECT_NE(a.path(), b.path());
}

TEST(TempDir, GoesWithEverythingInIt) {
  fs::path kept;
  {
    TempDir dir;
    kept = dir.path();
    fs::create_directories(dir.path() / "a" / "b");
    std::ofstream(dir.path() / "a" / "b" / "file") << "x";
    // Without the owner's rights the directory could not be emptied.
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::remove);
  }
  // The destructor restores the owner's rights before remove_all, so the locked directory still
  // goes.
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, ThrowsWhenTheDirectoryCannotBeMade) {
  // The prefix names a parent that does not exist, so mkdtemp fails.
  EXPECT_THROW(TempDir("no_such_parent/orl_"), std::system_error);
}

}  // namespace
}  // namespace orl::testing
