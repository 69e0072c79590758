// Conversions between the in-memory message types and the Cap'n Proto structs of the schema.
//
// The set of operations each type supports is fixed at compile time by overloads:
//
//   type                   update_from_proto  to_proto_builder  update_from_buffer  serialize
//   OrluneFrameWrapper            yes              yes               yes             yes
//   OrluneHeaderWrapper           yes              yes
//   PointGroupWrapper             yes                                yes
//   DataBlockWrapper              yes
//   PointDataWrapper              yes
//   OrluneSdlConfigWrapper        yes
//
// Readers and builders are only used for the duration of one call.
#pragma once

#include <concepts>
#include <vector>

#include "orlune-proto/config.capnp.h"
#include "orlune-proto/header.capnp.h"
#include "orlune-proto/orlune_frame.capnp.h"
#include "orlune-proto/point.capnp.h"
#include "orlune-proto/point_group.capnp.h"
#include "orlune-proto/capnp_wrappers/message_types.h"

#include <capnp/message.h>

namespace orl {

// Reader settings for every message the library reads.
inline constexpr std::uint64_t kTraversalLimitWords = 8 * 1024 * 1024;
inline constexpr int kNestingLimit = 64;
// First segment of every message the library builds.
inline constexpr unsigned kFirstSegmentWords = 1024;

Status update_from_proto(OrluneHeaderWrapper& self, wire::OrluneHeader::Reader reader);
Status update_from_proto(PointDataWrapper& self, wire::PointData::Reader reader);
Status update_from_proto(DataBlockWrapper& self, wire::DataBlock::Reader reader);
Status update_from_proto(PointGroupWrapper& self, wire::PointGroup::Reader reader);
Status update_from_proto(OrluneSdlConfigWrapper& self, wire::OrluneSdlConfig::Reader reader);
Status update_from_proto(OrluneFrameWrapper& self, wire::OrluneFrame::Reader reader);

Status to_proto_builder(const OrluneHeaderWrapper& self, wire::OrluneHeader::Builder builder);
Status to_proto_builder(const OrluneFrameWrapper& self, wire::OrluneFrame::Builder builder);

// The root struct of the message a type is read from.
template <typename T>
struct ProtoRoot;
template <>
struct ProtoRoot<OrluneFrameWrapper> {
  using type = wire::OrluneFrame;
};
template <>
struct ProtoRoot<PointGroupWrapper> {
  using type = wire::PointGroup;
};

template <typename T>
concept CapnpWrapper = requires(T& value, typename ProtoRoot<T>::type::Reader reader) {
  { update_from_proto(value, reader) } -> std::same_as<Status>;
};

namespace detail {
// The zeroed memory of one message segment; it owns its words (defined in capnp_wrapper.cpp).
struct SegmentMemory;
}  // namespace detail

// A message builder with the library's segment layout (first segment of 1024 words, then
// Cap'n Proto's heuristic growth) whose segments come from zeroed memory kept per thread, so
// building a frame does not fault in fresh megabytes on every call.
class FrameMessageBuilder final : public capnp::MessageBuilder {
 public:
  FrameMessageBuilder();
  ~FrameMessageBuilder() noexcept(false) override;
  FrameMessageBuilder(const FrameMessageBuilder&) = delete;
  FrameMessageBuilder& operator=(const FrameMessageBuilder&) = delete;

  kj::ArrayPtr<capnp::word> allocateSegment(unsigned minimum_size) override;

 private:
  // One per segment, in segment order.
  std::vector<detail::SegmentMemory> blocks_;
  unsigned next_size_ = kFirstSegmentWords;
};

// Writes a built message in the stream framing into `buffer`; "Buffer too small" when short.
Result<std::size_t> write_stream_framed(capnp::MessageBuilder& message,
                                        std::span<std::uint8_t> buffer);

// ---- The largest frame the library can read back ----
//
// The reader charges every word it reads to its traversal limit, and it reads each object of a
// frame message exactly once. So the reader can take back a frame message the library built
// exactly when the message's segments (everything after the segment table) hold at most
// kTraversalLimitWords words. Larger frames can be built and serialized but never read again.

// Size in words of a struct of the schema.
template <typename Struct>
constexpr std::uint64_t struct_words() {
  return Struct::_capnpPrivate::dataWordSize + Struct::_capnpPrivate::pointerCount;
}

// Words of a frame message besides its points, for a frame whose configuration text is empty:
// the root pointer; the frame; its header with the timestamp and the four versions; the
// configuration and the one word of its empty text (the terminating NUL); the point list's tag
// word; and the landing pad of the far pointer that reaches a point list too large for the
// first segment.
inline constexpr std::uint64_t kFrameWordsBesidesPoints =
    1 + struct_words<wire::OrluneFrame>() + struct_words<wire::OrluneHeader>() +
    struct_words<wire::Timestamp>() + 4 * struct_words<wire::OrluneVersion>() +
    struct_words<wire::OrluneSdlConfig>() + 1 + 1 + 1;
// Words of one point as the library writes it.
inline constexpr std::uint64_t kPointWords = struct_words<wire::PointData>();
// The most points a frame with an empty configuration text (as every frame a points client
// builds) can hold and still be read back.
inline constexpr std::size_t kMaxReadableFramePoints =
    static_cast<std::size_t>((kTraversalLimitWords - kFrameWordsBesidesPoints) / kPointWords);

// Success when the stream-framed frame message in `framed` (as the library wrote it, for a
// frame of `points` points) can be read back; otherwise "Frame of {} points is too large to be
// read back: ...". Reads only the segment table.
Status check_readable(std::span<const std::uint8_t> framed, std::size_t points);
// The same for a frame not yet serialized; builds its message to measure it.
Status check_readable(const OrluneFrameWrapper& frame);

}  // namespace orl
