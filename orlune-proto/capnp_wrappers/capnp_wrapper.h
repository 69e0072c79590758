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
  struct Block;
  std::vector<Block*> blocks_;
  unsigned next_size_ = kFirstSegmentWords;
};

// Writes a built message in the stream framing into `buffer`; "Buffer too small" when short.
Result<std::size_t> write_stream_framed(capnp::MessageBuilder& message,
                                        std::span<std::uint8_t> buffer);

}  // namespace orl
