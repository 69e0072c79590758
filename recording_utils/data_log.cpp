/*
 * Converts the data log's three fixed-size records and the 32-bit version word to and from bytes.
 * Encoder and Decoder walk a raw pointer forward one little-endian field at a time and check no
 * bounds. Each record's encode fills a zeroed array of exactly its size, and each decode refuses a
 * span shorter than its record before reading. The put order in encode and the get order in decode
 * must match each other and the widths behind the size constants. DataLogHeader::create stamps the
 * wall-clock time split into whole seconds and nanoseconds.
 */
#include "recording_utils/data_log.h"

#include <chrono>
#include <cstring>
#include <type_traits>

namespace orl::rec {
namespace {

// Every decoder returns this text when given fewer bytes than its record.
constexpr const char* kShortInput = "failed to fill whole buffer";

// Writes integers little-endian at a moving position, whatever the host's byte order.
class Encoder {
 public:
  explicit Encoder(std::uint8_t* out) : out_(out) {}
  template <typename T>
  void put(T value) {
    using U = std::make_unsigned_t<T>;
    // Converting to the unsigned type first makes the right shift fill with zeros, so the int64 -2
    // writes FE followed by seven FF bytes.
    U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      *out_++ = static_cast<std::uint8_t>(v & 0xFF);
      // The cast back to U matters for types narrower than int, where the shift yields an int.
      v = static_cast<U>(v >> 8);
    }
  }
  // The caller must leave n bytes of room; the records' arrays are sized so that every put fits
  // exactly.
  void put_bytes(const std::uint8_t* bytes, std::size_t n) {
    std::memcpy(out_, bytes, n);
    out_ += n;
  }

 private:
  std::uint8_t* out_;
};

// Mirrors Encoder field for field; it trusts the caller to have checked that the span holds the
// whole record.
class Decoder {
 public:
  explicit Decoder(const std::uint8_t* in) : in_(in) {}
  template <typename T>
  T get() {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    // Bytes 01 02 03 04 read as uint32 give 0x04030201.
    for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | (U{in_[i]} << (8 * i)));
    in_ += sizeof(U);
    // Converting back to a signed T restores the two's-complement value, so FF FF FF FF read as
    // int32 gives -1.
    return static_cast<T>(v);
  }
  void get_bytes(std::uint8_t* bytes, std::size_t n) {
    std::memcpy(bytes, in_, n);
    in_ += n;
  }

 private:
  const std::uint8_t* in_;
};

}  // namespace

std::uint32_t pack_version(const OrluneVersionWrapper& v) {
  // Major 0, minor 3, patch 5, release type 5 and component 2 give 0x00030552.
  return (std::uint32_t{v.major} << 24) | (std::uint32_t{v.minor} << 16) |
         (std::uint32_t{v.patch} << 8) | (std::uint32_t{v.release_type} << 4) |
         std::uint32_t{v.component};
}

OrluneVersionWrapper unpack_version(std::uint32_t word) {
  OrluneVersionWrapper v;
  v.major = static_cast<std::uint8_t>(word >> 24);
  v.minor = static_cast<std::uint8_t>(word >> 16);
  v.patch = static_cast<std::uint8_t>(word >> 8);
  const auto release = static_cast<std::uint8_t>((word >> 4) & 0xF);
  const auto component = static_cast<std::uint8_t>(word & 0xF);
  // Of a nibble's 16 values, release types 0 to 7 and components 0 to 4 survive; 0x85 gives 0 for
  // both.
  v.release_type = release < 8 ? release : 0;
  v.component = component < 5 ? component : 0;
  return v;
}

// ---- DataLogPrefix ---------------------------------------------------------------------

std::array<std::uint8_t, kDataLogPrefixSize> DataLogPrefix::encode() const {
  // The puts write 4 + 4 bytes, filling all kDataLogPrefixSize bytes.
  std::array<std::uint8_t, kDataLogPrefixSize> out{};
  Encoder e(out.data());
  e.put_bytes(magic.data(), magic.size());
  e.put(file_header_size);
  return out;
}

Result<DataLogPrefix> DataLogPrefix::decode(std::span<const std::uint8_t> bytes) {
  // A longer span is accepted and its bytes past the record are left unread.
  if (bytes.size() < kDataLogPrefixSize) return Error(kShortInput);
  DataLogPrefix p;
  Decoder d(bytes.data());
  d.get_bytes(p.magic.data(), p.magic.size());
  // Read as stored; nothing compares it with kDataLogHeaderSize.
  p.file_header_size = d.get<std::uint32_t>();
  return p;
}

std::string DataLogPrefix::debug_text() const {
  return fmt::format("DataLogPrefix {{ magic: [{}, {}, {}, {}], file_header_size: {} }}", magic[0],
                     magic[1], magic[2], magic[3], file_header_size);
}

// ---- DataLogHeader ---------------------------------------------------------------------

Result<DataLogHeader> DataLogHeader::create() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch < system_clock::duration::zero()) {
    return Error("second time provided was later than self");
  }
  // The time is not negative here, so truncation leaves a remainder from 0 to 999,999,999 ns;
  // 1,700,000,000.123456789 s splits into 1,700,000,000 and 123,456,789.
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - secs);
  DataLogHeader h;
  h.created_seconds = static_cast<std::int64_t>(secs.count());
  h.created_nanoseconds = static_cast<std::int32_t>(nanos.count());
  // frame_header_size and total_frames keep their defaults, 26 and 0.
  h.api_version = pack_version(kApiVersion);
  return h;
}

std::array<std::uint8_t, kDataLogHeaderSize> DataLogHeader::encode() const {
  std::array<std::uint8_t, kDataLogHeaderSize> out{};
  Encoder e(out.data());
  // These widths, 8 + 4 + 4 + 4 + 8, make the 28 bytes, in the order decode reads them.
  e.put(created_seconds);
  e.put(created_nanoseconds);
  e.put(api_version);
  e.put(frame_header_size);
  e.put(total_frames);
  return out;
}

Result<DataLogHeader> DataLogHeader::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kDataLogHeaderSize) return Error(kShortInput);
  DataLogHeader h;
  Decoder d(bytes.data());
  h.created_seconds = d.get<std::int64_t>();
  h.created_nanoseconds = d.get<std::int32_t>();
  h.api_version = d.get<std::uint32_t>();
  h.frame_header_size = d.get<std::uint32_t>();
  h.total_frames = d.get<std::uint64_t>();
  return h;
}

// ---- FrameLogHeader --------------------------------------------------------------------

std::array<std::uint8_t, kFrameLogHeaderSize> FrameLogHeader::encode() const {
  // Filled by 8 + 4 + 4 + 4 + 4 + 2 = 26 bytes of fields.
  std::array<std::uint8_t, kFrameLogHeaderSize> out{};
  Encoder e(out.data());
  e.put(timestamp_seconds);
  e.put(timestamp_nanoseconds);
  e.put(message_version);
  e.put(frame_index_log);
  e.put(data_size);
  e.put(message_type);
  return out;
}

Result<FrameLogHeader> FrameLogHeader::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFrameLogHeaderSize) return Error(kShortInput);
  FrameLogHeader h;
  Decoder d(bytes.data());
  h.timestamp_seconds = d.get<std::int64_t>();
  h.timestamp_nanoseconds = d.get<std::int32_t>();
  h.message_version = d.get<std::uint32_t>();
  h.frame_index_log = d.get<std::uint32_t>();
  h.data_size = d.get<std::uint32_t>();
  // message_type is copied without checking it against known types.
  h.message_type = d.get<std::uint16_t>();
  return h;
}

}  // namespace orl::rec
