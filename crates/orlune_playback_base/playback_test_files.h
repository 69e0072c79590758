// Test helpers: data-log files put together byte by byte in a temporary directory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"
#include "orlune-proto/capnp_wrappers/message_types.h"

namespace orl::playback::testing {

using Bytes = std::vector<std::uint8_t>;

// Little-endian appenders.
template <typename T>
void put(Bytes& out, T value) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    v = static_cast<decltype(v)>(v >> 8);
  }
}

struct PreambleFields {
  std::array<std::uint8_t, 4> magic = {'O', 'R', 'L', 'N'};
  std::uint32_t file_header_size = 28;
  std::int64_t created_seconds = 1'700'000'000;
  std::int32_t created_nanoseconds = 42;
  std::uint32_t api_version = 0x00030552;
  std::uint32_t frame_header_size = 26;
  std::uint64_t total_frames = 0;
};

// The 36-byte prefix and file header.
inline Bytes preamble(const PreambleFields& fields = {}) {
  Bytes out(fields.magic.begin(), fields.magic.end());
  put(out, fields.file_header_size);
  put(out, fields.created_seconds);
  put(out, fields.created_nanoseconds);
  put(out, fields.api_version);
  put(out, fields.frame_header_size);
  put(out, fields.total_frames);
  return out;
}

struct FrameHeaderFields {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  std::uint32_t message_version = 0x00020251;
  std::uint32_t frame_index_log = 0;
  std::uint32_t data_size = 0;
  std::uint16_t message_type = 2;
};

// The 26-byte frame header.
inline Bytes frame_header(const FrameHeaderFields& fields) {
  Bytes out;
  put(out, fields.seconds);
  put(out, fields.nanoseconds);
  put(out, fields.message_version);
  put(out, fields.frame_index_log);
  put(out, fields.data_size);
  put(out, fields.message_type);
  return out;
}

// A frame with `points` points; point i has x = i and drop reason `drop(i)`.
template <typename DropFn>
OrluneFrameWrapper make_frame(std::int64_t seconds, std::int32_t nanoseconds, std::size_t points,
                              DropFn drop, MessageType type = MessageType::OrluneFrame) {
  OrluneFrameWrapper f;
  f.header.timestamp_seconds = seconds;
  f.header.timestamp_nanoseconds = nanoseconds;
  f.header.message_type = type;
  f.header.frame_index = static_cast<std::uint32_t>(seconds);
  f.config.full_config = "cfg";
  for (std::size_t i = 0; i < points; ++i) {
    PointDataWrapper p;
    p.x = static_cast<float>(i);
    p.drop_reason = drop(i);
    f.points.push_back(p);
  }
  return f;
}

inline OrluneFrameWrapper make_frame(std::int64_t seconds, std::int32_t nanoseconds = 0,
                                     std::size_t points = 4,
                                     MessageType type = MessageType::OrluneFrame) {
  return make_frame(
      seconds, nanoseconds, points, [](std::size_t) -> std::uint16_t { return 1; }, type);
}

inline Bytes serialize(const OrluneFrameWrapper& frame) {
  Bytes out(frame.serialized_size());
  auto n = frame.serialize_to_buffer(out);
  EXPECT_TRUE(n.ok());
  out.resize(n.ok() ? *n : 0);
  return out;
}

// A PointGroup message whose header is set and whose blocks are absent.
inline Bytes point_group_body() {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<wire::PointGroup>();
  OrluneHeaderWrapper header;
  header.message_type = MessageType::PointGroup;
  EXPECT_TRUE(to_proto_builder(header, root.initHeader()).ok());
  root.initGroupHeader().setSequenceNumber(7);
  auto words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  return Bytes(bytes.begin(), bytes.end());
}

// One frame record: header (data_size = body length unless given) and body.
inline Bytes frame_record(const Bytes& body, FrameHeaderFields fields = {}, bool keep_size = false) {
  if (!keep_size) fields.data_size = static_cast<std::uint32_t>(body.size());
  Bytes out = frame_header(fields);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A frame record for `frame`, with the header's timestamp and type taken from it.
inline Bytes frame_record(const OrluneFrameWrapper& frame) {
  FrameHeaderFields fields;
  fields.seconds = frame.header.timestamp_seconds;
  fields.nanoseconds = frame.header.timestamp_nanoseconds;
  fields.message_type = static_cast<std::uint16_t>(frame.header.message_type);
  return frame_record(serialize(frame), fields);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A temporary directory, removed with everything in it, that writes the files a test reads.
class TempDir : public orl::testing::TempDir {
 public:
  TempDir() : orl::testing::TempDir("orl_playback_") {}

  std::string file(const std::string& name) const { return (path() / name).string(); }

  // Writes (or, with append, adds to) a file and returns its path.
  std::string write(const std::string& name, const Bytes& bytes, bool append = false) const {
    const std::string p = file(name);
    std::ofstream out(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << p;
    return p;
  }
};

}  // namespace orl::playback::testing
