#include "crates/orlune_playback_base/orlune_playback_base.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform.h"
#include "base/utf8.h"
#include "logging_utils/log.h"

namespace orl::playback {
namespace {

constexpr const char* kShortRead = "failed to fill whole buffer";
constexpr const char* kNoFile = "No file is open";

}  // namespace

// ---- FrameBytes ------------------------------------------------------------------------

void FrameBytes::Free::operator()(std::uint8_t* p) const { std::free(p); }

FrameBytes::FrameBytes(std::size_t size) {
  if (!grow_to(size)) throw std::bad_alloc();
}

bool FrameBytes::grow_to(std::size_t size) {
  auto* fresh = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (fresh == nullptr) return false;
  data_.reset(fresh);
  size_ = size;
  return true;
}

// ---- FrameReadError ----------------------------------------------------------------------

std::uint64_t frame_timestamp_ns(const rec::FrameLogHeader& header) {
  return static_cast<std::uint64_t>(header.timestamp_seconds) * 1'000'000'000u +
         static_cast<std::uint64_t>(static_cast<std::int64_t>(header.timestamp_nanoseconds));
}

const char* kind_name(FrameReadError::Kind kind) {
  switch (kind) {
    case FrameReadError::Kind::EndOfFile:
      return "EndOfFile";
    case FrameReadError::Kind::InvalidFrame:
      return "InvalidFrame";
    case FrameReadError::Kind::IOError:
      return "IOError";
    case FrameReadError::Kind::DeserializeError:
      return "DeserializeError";
    case FrameReadError::Kind::ParseError:
      return "ParseError";
  }
  return "Unknown";
}

std::string FrameReadError::debug_text() const {
  if (kind_ == Kind::EndOfFile) return kind_name(kind_);
  return fmt::format("{}({})", kind_name(kind_), debug_quoted(text_));
}

// ---- BufferedFile ------------------------------------------------------------------------

Result<std::unique_ptr<BufferedFile>> BufferedFile::open(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer (nor a device for its
  // line). Only regular files are kept: the reader sizes frames against the file's length and
  // steps back over frames the end of the file cut short, neither of which a stream allows.
  UniqueFd fd = open_file(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (!fd.valid()) return Error(platform::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error(platform::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return Error(platform::os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "of an unknown kind";
    return Error(fmt::format("Not a regular file: {}", kind));
  }
  // Reads of a regular file never block anyway; the flag goes so that they are plain reads.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error(platform::os_error_text(errno));
  }
  return std::unique_ptr<BufferedFile>(new BufferedFile(std::move(fd)));
}

Result<std::size_t> BufferedFile::read_some(std::uint8_t* out, std::size_t size) {
  const ssize_t n = retry_on_eintr(
      [&] { return ::pread(fd_.get(), out, size, static_cast<off_t>(file_offset_)); });
  if (n < 0) return Error(platform::os_error_text(errno));
  file_offset_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

Result<std::size_t> BufferedFile::read_up_to(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (begin_ < end_) {
      const std::size_t n = std::min(end_ - begin_, size - done);
      std::memcpy(out + done, buffer_.data() + begin_, n);
      begin_ += n;
      done += n;
      position_ += n;
      continue;
    }
    // Large requests bypass the buffer once it is empty; small ones refill it.
    if (size - done >= buffer_.size()) {
      ORL_ASSIGN_OR_RETURN(const std::size_t n, read_some(out + done, size - done));
      if (n == 0) break;
      done += n;
      position_ += n;
    } else {
      ORL_ASSIGN_OR_RETURN(const std::size_t n, read_some(buffer_.data(), buffer_.size()));
      if (n == 0) break;
      begin_ = 0;
      end_ = n;
    }
  }
  return done;
}

Status BufferedFile::seek(std::uint64_t offset) {
  // An offset the system cannot address is refused here, as lseek would refuse it.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return Error(platform::os_error_text(EINVAL));
  }
  begin_ = end_ = 0;
  position_ = file_offset_ = offset;
  return {};
}

Result<std::uint64_t> BufferedFile::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return Error(platform::os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// ---- OrlunePlaybackBase ------------------------------------------------------------------

OrlunePlaybackBase::OrlunePlaybackBase(bool filter_points) : filter_points_(filter_points) {}

OrlunePlaybackBase::~OrlunePlaybackBase() = default;

Status OrlunePlaybackBase::open_file(const std::string& path) {
  // Everything goes into locals first; the reader changes only at the end.
  ORL_ASSIGN_OR_RETURN(std::unique_ptr<BufferedFile> file, BufferedFile::open(path));

  std::array<std::uint8_t, rec::kDataLogPrefixSize> prefix_bytes{};
  ORL_ASSIGN_OR_RETURN(const std::size_t prefix_got,
                       file->read_up_to(prefix_bytes.data(), prefix_bytes.size()));
  if (prefix_got < prefix_bytes.size()) return Error(kShortRead);
  ORL_ASSIGN_OR_RETURN(const rec::DataLogPrefix prefix, rec::DataLogPrefix::decode(prefix_bytes));
  if (!prefix.has_valid_magic()) {
    return Error("Invalid file signature, not a valid Orlune data log.");
  }
  ORL_INFO(kLogTarget, "Found valid Orlune data log file: {:?}", prefix);

  // The header is always 28 bytes, whatever the prefix's file_header_size says.
  std::array<std::uint8_t, rec::kDataLogHeaderSize> header_bytes{};
  ORL_ASSIGN_OR_RETURN(const std::size_t header_got,
                       file->read_up_to(header_bytes.data(), header_bytes.size()));
  if (header_got < header_bytes.size()) return Error(kShortRead);
  ORL_ASSIGN_OR_RETURN(const rec::DataLogHeader header, rec::DataLogHeader::decode(header_bytes));
  ORL_INFO(kLogTarget, "Log created at: {}.{:09}", header.created_seconds,
           header.created_nanoseconds);
  ORL_INFO(kLogTarget, "Logged using API version: {}",
           rec::unpack_version(header.api_version).to_string());

  data_start_offset_ = rec::kDataLogPreambleSize;
  file_header_ = header;
  file_ = std::move(file);  // closes the previous file, if any
  frames_read_ = 0;
  incomplete_frame_at_.reset();
  return {};
}

FrameReadStatus OrlunePlaybackBase::next_frame() {
  if (!file_) return FrameReadError::io_error(kNoFile);
  const std::uint64_t frame_start = file_->position();

  auto& header_bytes = buffer_.header_buffer;
  auto header_got = file_->read_up_to(header_bytes.data(), header_bytes.size());
  if (!header_got.ok()) return FrameReadError::io_error(header_got.error().text());
  if (*header_got < header_bytes.size()) {
    // A partial header at the end of the file is left in place: if the file grows, the next
    // call reads the whole header instead of starting in its middle.
    if (*header_got > 0) (void)file_->seek(frame_start);
    return FrameReadError::end_of_file();
  }

  auto header = rec::FrameLogHeader::decode(header_bytes);
  if (!header.ok()) return FrameReadError::deserialize_error(header.error().text());
  buffer_.frame_header = *header;

  const std::size_t size = header->data_size;
  FrameReadStatus body = read_body(frame_start, size);
  if (!body.ok()) return body;

  auto parsed = buffer_.frame.update_from_buffer(
      std::span<const std::uint8_t>(buffer_.frame_buffer.data(), size));
  if (!parsed.ok()) return FrameReadError::parse_error(parsed.error().text());

  if (filter_points_) {
    std::erase_if(buffer_.frame.points, [](const PointDataWrapper& p) { return !p.is_valid(); });
  }

  const MessageType content_type = buffer_.frame.header.message_type;
  if (content_type != MessageType::OrluneFrame) {
    return FrameReadError::invalid_frame(fmt::format(
        "Unexpected message type: {}, expected OrluneFrame", message_type_name(content_type)));
  }
  if (header->message_type != static_cast<std::uint16_t>(MessageType::OrluneFrame)) {
    return FrameReadError::invalid_frame(
        fmt::format("Frame header message type ({}) doesn't match frame content message type ({})",
                    header->message_type, message_type_name(content_type)));
  }

  ++frames_read_;
  return {};
}

FrameReadStatus OrlunePlaybackBase::read_body(std::uint64_t frame_start, std::size_t size) {
  FrameBytes& bytes = buffer_.frame_buffer;
  if (bytes.size() < size) {
    // Only grow for a body the file can supply: a corrupt size must not cost gigabytes.
    auto file_size = file_->size();
    if (!file_size.ok()) return FrameReadError::io_error(file_size.error().text());
    const std::uint64_t position = file_->position();
    const std::uint64_t remaining = *file_size > position ? *file_size - position : 0;
    if (remaining < size) return body_cut_short(frame_start);

    std::size_t grown = bytes.size();
    while (grown < size) grown *= 2;
    ORL_DEBUG(kLogTarget, "Growing frame buffer from {} to {} bytes", bytes.size(), grown);
    if (!bytes.grow_to(grown)) {
      // Step over the body so that the next call reads the frame after it.
      (void)file_->seek(position + size);
      return FrameReadError::io_error(
          fmt::format("failed to allocate a frame buffer of {} bytes", grown));
    }
  }

  auto got = file_->read_up_to(bytes.data(), size);
  if (!got.ok()) return FrameReadError::io_error(got.error().text());
  if (*got < size) return body_cut_short(frame_start);
  incomplete_frame_at_.reset();
  return {};
}

FrameReadStatus OrlunePlaybackBase::body_cut_short(std::uint64_t frame_start) {
  // The frame stays unread so that it can be read whole once the file has grown. The short
  // read is reported once; while the frame stays incomplete it reads as the end of the file.
  (void)file_->seek(frame_start);
  if (incomplete_frame_at_ == frame_start) return FrameReadError::end_of_file();
  incomplete_frame_at_ = frame_start;
  return FrameReadError::io_error(kShortRead);
}

Status OrlunePlaybackBase::reset() {
  if (!file_) return Error(kNoFile);
  ORL_TRY(file_->seek(data_start_offset_));
  frames_read_ = 0;
  incomplete_frame_at_.reset();
  return {};
}

}  // namespace orl::playback
