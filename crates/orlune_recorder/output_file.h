// One data-log file being written: created exclusively, appended to whole records at a time.
//
// Each append hands its bytes to the operating system (one positioned vector write, no
// user-space buffering), so a process that dies between appends leaves a file that ends on a
// record boundary. An append that fails part-way is cut back to the end of the last whole
// record; if even that cut fails, it is tried again before the next append, which never
// starts while a torn record may remain. Appends always go to the end of the last whole
// record, whatever an earlier failed append left behind.
//
// Thread affinity: none; one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <utility>

#include "base/os_handle.h"
#include "base/result.h"

namespace orl::rec {

class OutputFile {
 public:
  // Creates a new file (permission bits 0666 before the umask). Fails, without touching it,
  // when anything exists at the path: "Output file {:?} already exists".
  static Result<OutputFile> create_new(const std::filesystem::path& path);

  // A moved-from file owns nothing. Assigning over a file closes it without cutting away a torn
  // record.
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file (cutting away a torn record first if one is left); errors are ignored.
  ~OutputFile();

  // Appends the pieces as one record: all of them reach the file, or the file is left ending
  // where it ended before (the error is the system's).
  Status append(std::initializer_list<std::span<const std::uint8_t>> pieces);

  // Closes the file, reporting the system's error.
  Status close();

  // Bytes of whole records in the file.
  std::uint64_t size() const { return size_; }

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  Status trim();

  UniqueFd fd_;
  std::uint64_t size_ = 0;
  bool trim_pending_ = false;
};

}  // namespace orl::rec
