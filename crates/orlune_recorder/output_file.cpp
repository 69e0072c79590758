/*
 * Writes a log file as a series of whole records, using one positioned vector write per append at
 * the end of the last whole record. size_ moves only after a record is fully written. Any failure
 * cuts the file back to size_ with ftruncate, and trim_pending_ carries a failed cut over to the
 * next append, close or destruction.
 */
#include "crates/orlune_recorder/output_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/platform.h"
#include "crates/file_utils/filename_utils.h"

namespace orl::rec {

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
  // O_EXCL: a file that appears between the name check and this call is never truncated.
  UniqueFd fd = open_file(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (!fd.valid()) {
    // EEXIST is reported as the recorder's own message; other open errors keep the system's text,
    // as the test for a missing directory expects.
    if (errno == EEXIST) {
      return Error(fmt::format("Output file {} already exists", file_utils::path_debug(path)));
    }
    return Error(platform::os_error_text(errno));
  }
  return OutputFile(std::move(fd));
}

OutputFile::~OutputFile() {
  if (fd_.valid() && trim_pending_) (void)trim();
}

Status OutputFile::trim() {
  // Truncates to size_, which removes any bytes a failed append left past the last whole record.
  if (retry_on_eintr([&] { return ::ftruncate(fd_.get(), static_cast<off_t>(size_)); }) != 0) {
    trim_pending_ = true;
    return Error(platform::os_error_text(errno));
  }
  trim_pending_ = false;
  return {};
}

Status OutputFile::append(std::initializer_list<std::span<const std::uint8_t>> pieces) {
  if (!fd_.valid()) return Error(platform::os_error_text(EBADF));
  // A leftover torn record must be cut before writing; if the cut fails again, the append fails
  // without writing anything.
  if (trim_pending_) ORL_TRY(trim());

  constexpr std::size_t kMaxPieces = 4;
  iovec iov[kMaxPieces];
  int count = 0;
  std::uint64_t remaining = 0;
  for (const auto& piece : pieces) {
    // Empty pieces take no iovec slot, so {a, empty} is one piece.
    if (piece.empty()) continue;
    if (count == static_cast<int>(kMaxPieces)) return Error(platform::os_error_text(EINVAL));
    iov[count].iov_base = const_cast<std::uint8_t*>(piece.data());
    iov[count].iov_len = piece.size();
    remaining += piece.size();
    ++count;
  }

  iovec* next = iov;
  // Writing at size_ rather than at the file end places the record right after the last whole
  // record, even if torn bytes remain.
  std::uint64_t offset = size_;
  while (remaining > 0) {
    const ssize_t n = retry_on_eintr([&] {
      return ::pwritev(fd_.get(), next, std::min(count, IOV_MAX), static_cast<off_t>(offset));
    });
    // A zero-byte write counts as a failure, so the loop cannot spin forever.
    if (n <= 0) {
      Error error(n < 0 ? platform::os_error_text(errno) : "failed to write whole buffer");
      // Take the partial record back; a failed cut is retried before the next append.
      (void)trim();
      return error;
    }
    auto done = static_cast<std::size_t>(n);
    offset += done;
    remaining -= done;
    // Skips the fully written iovecs and moves into a partly written one. For example, with
    // lengths 3 and 100000 and n = 50, the first is dropped and the second starts 47 bytes in,
    // with 99953 bytes left.
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  size_ = offset;
  return {};
}

Status OutputFile::close() {
  if (!fd_.valid()) return {};
  // A torn record that could not be cut away before gets one more try.
  if (trim_pending_) (void)trim();
  return fd_.close();
}

}  // namespace orl::rec
