// A temporary directory for tests and benchmarks, removed with everything in it when the
// object goes.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orl::testing {

class TempDir {
 public:
  // Makes a new directory under the system's temporary directory, named `prefix` followed by
  // six random characters. Throws std::system_error when it cannot, so that the test (or the
  // benchmark) stops instead of writing somewhere else.
  explicit TempDir(std::string_view prefix = "orl_test_") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  // Gives the owner back its rights on the directory (a test may have taken them away), then
  // removes it and everything in it; errors are ignored.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orl::testing
