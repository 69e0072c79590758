#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <fmt/format.h>
#include <kj/exception.h>

#include "base/platform.h"
#include "base/utf8.h"

static_assert(std::endian::native == std::endian::little,
              "points are copied byte for byte between memory and the little-endian wire");

namespace orl {
namespace {

Error not_in_schema(std::uint16_t raw) {
  return Error(fmt::format("Enum value or union discriminant {} was not present in the schema.", raw));
}

// Largest segment Cap'n Proto serializes (words).
constexpr unsigned kMaxSegmentWords = (1u << 29);

OrluneVersionWrapper version_from_proto(wire::OrluneVersion::Reader r) {
  OrluneVersionWrapper v;
  v.major = r.getMajor();
  v.minor = r.getMinor();
  v.patch = r.getPatch();
  const std::uint8_t b = r.getComponentRelease();
  v.release_type = (b % 16) < 8 ? b % 16 : 0;
  v.component = (b / 16) < 5 ? b / 16 : 0;
  return v;
}

void version_to_proto(const OrluneVersionWrapper& v, wire::OrluneVersion::Builder b) {
  b.setMajor(v.major);
  b.setMinor(v.minor);
  b.setPatch(v.patch);
  b.setComponentRelease(static_cast<std::uint8_t>(v.component * 16 + v.release_type));
}

// Point fields come straight from the struct's data section: bytes 0..39 hold the ten numeric
// fields, bytes 40..41 the drop reason. Only whole fields are taken: a field that reaches past
// the end of the section reads as zero, as with the generated getters. Sections shorter than a
// word occur when a list of primitives (List(UInt16), List(UInt8), ...) stands where the point
// list should be; a 2-byte element must not fill half of nanosecs_since_frame.
// False when the drop reason is outside the schema (the numeric fields are written already,
// the drop reason is not); the raw value is then bytes 40..41 of `data`.
inline bool read_point(PointDataWrapper& p, kj::ArrayPtr<const kj::byte> data) {
  auto* dst = reinterpret_cast<unsigned char*>(&p);
  std::uint16_t drop = 0;
  if (data.size() >= kPointWireBytes) {
    std::memcpy(dst, data.begin(), 40);
    std::memcpy(&drop, data.begin() + 40, 2);
  } else {
    const std::size_t numeric = std::min<std::size_t>(data.size(), 40) / 4 * 4;
    // An absent struct has no data pointer at all; memcpy must not see it.
    if (numeric != 0) std::memcpy(dst, data.begin(), numeric);
    std::memset(dst + numeric, 0, 40 - numeric);
  }
  if (drop >= kDropReasonCount) return false;
  p.drop_reason = drop;
  return true;
}

Error bad_drop_reason(kj::ArrayPtr<const kj::byte> data) {
  std::uint16_t drop;
  std::memcpy(&drop, data.begin() + 40, 2);
  return not_in_schema(drop);
}

Status point_from_data(PointDataWrapper& p, kj::ArrayPtr<const kj::byte> data) {
  if (!read_point(p, data)) return bad_drop_reason(data);
  return {};
}

// Words a stream-framed message announces in its segment table: the table itself plus every
// segment. Nothing after them is read. When the table does not fit in `bytes`, the table's own
// size, which is enough for the reader to report the truncation.
std::uint32_t le32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

std::uint64_t announced_words(std::span<const std::uint8_t> bytes) {
  auto le32 = [bytes](std::size_t at) { return le32_at(bytes, at); };
  if (bytes.size() < 4) return 1;
  const std::uint64_t segments = std::uint64_t{le32(0)} + 1;
  std::uint64_t total = segments / 2 + 1;
  if (bytes.size() / 4 < 1 + segments) return total;
  for (std::uint64_t i = 0; i < segments; ++i) total += le32(4 + 4 * i);
  return total;
}

// The only segment of a one-segment message, as 64-bit words.
struct SegmentView {
  const std::uint64_t* begin;
  std::size_t words;
};

Status group_from_proto(PointGroupWrapper& self, wire::PointGroup::Reader reader,
                        const SegmentView* segment);

Status root_from_proto(PointGroupWrapper& self, wire::PointGroup::Reader reader,
                       const SegmentView* segment) {
  return group_from_proto(self, reader, segment);
}
Status root_from_proto(OrluneFrameWrapper& self, wire::OrluneFrame::Reader reader,
                       const SegmentView*) {
  return update_from_proto(self, reader);
}

template <typename T>
Status decode_message(T& self, std::span<const std::uint8_t> bytes) {
  // Cap'n Proto reads words in place, which needs 8-byte alignment. Unaligned input (a C
  // caller's bytes, an odd offset in a datagram buffer) is copied into scratch memory kept per
  // thread: only the words the message announces, so junk after it costs nothing.
  try {
    std::size_t words = bytes.size() / sizeof(capnp::word);
    const capnp::word* start = reinterpret_cast<const capnp::word*>(bytes.data());
    // Kept per thread up to kScratchKeepWords; a larger copy lives for this call only.
    constexpr std::size_t kScratchKeepWords = std::size_t{1} << 22;  // 32 MiB
    std::unique_ptr<capnp::word[]> one_off;
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(capnp::word) != 0) {
      words = static_cast<std::size_t>(std::min<std::uint64_t>(words, announced_words(bytes)));
      thread_local std::unique_ptr<capnp::word[]> scratch;
      thread_local std::size_t scratch_words = 0;
      capnp::word* copy;
      if (words > kScratchKeepWords) {
        one_off.reset(new capnp::word[words]);
        copy = one_off.get();
      } else {
        if (scratch_words < words) {
          scratch.reset(new capnp::word[words]);
          scratch_words = words;
        }
        copy = scratch.get();
      }
      if (words != 0) std::memcpy(copy, bytes.data(), words * sizeof(capnp::word));
      start = copy;
    }
    capnp::ReaderOptions options;
    options.traversalLimitInWords = kTraversalLimitWords;
    options.nestingLimit = kNestingLimit;
    capnp::FlatArrayMessageReader reader(kj::arrayPtr(start, words), options);
    // The reader has checked the segment table: a one-segment message has its segment right
    // after the 8-byte table, wholly inside the input. (No input at all reads as a message
    // without segments.)
    SegmentView one_segment{nullptr, 0};
    const SegmentView* segment = nullptr;
    if (words != 0) {
      std::uint32_t table[2];
      std::memcpy(table, start, sizeof table);
      if (table[0] == 0) {
        one_segment = {reinterpret_cast<const std::uint64_t*>(start) + 1, table[1]};
        segment = &one_segment;
      }
    }
    return root_from_proto(self, reader.getRoot<typename ProtoRoot<T>::type>(), segment);
  } catch (const kj::Exception& e) {
    return Error(std::string(e.getDescription().cStr()));
  } catch (const std::bad_alloc&) {
    return Error("memory allocation failed");
  }
}

}  // namespace

namespace detail {

struct SegmentMemory {
  struct Free {
    void operator()(capnp::word* words) const { std::free(words); }
  };
  std::unique_ptr<capnp::word[], Free> words;  // from calloc
  std::size_t capacity = 0;                    // in words
};

}  // namespace detail

namespace {

// Zeroed segment memory kept per thread for FrameMessageBuilder: a few blocks, none larger
// than kMaxPooledWords, so one huge frame does not pin its memory for the thread's lifetime.
constexpr std::size_t kMaxPooledBlocks = 8;
constexpr std::size_t kMaxPooledWords = std::size_t{1} << 22;  // 32 MiB
struct SegmentPool {
  std::vector<detail::SegmentMemory> free;
  // Room for every entry up front: returning a block never allocates.
  SegmentPool() { free.reserve(kMaxPooledBlocks); }
};
thread_local SegmentPool t_pool;

}  // namespace

FrameMessageBuilder::FrameMessageBuilder() = default;

FrameMessageBuilder::~FrameMessageBuilder() noexcept(false) {
  if (blocks_.empty()) return;
  // Only the words the message used were written; zero them and the block is as new.
  auto segments = getSegmentsForOutput();
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    auto& b = blocks_[i];
    if (t_pool.free.size() < kMaxPooledBlocks && b.capacity <= kMaxPooledWords) {
      const std::size_t used = i < segments.size() ? segments[i].size() : b.capacity;
      std::memset(b.words.get(), 0, std::min(used, b.capacity) * sizeof(capnp::word));
      t_pool.free.push_back(std::move(b));
    }
  }
  // The blocks the pool did not take are freed here, before the base class goes.
  blocks_.clear();
}

kj::ArrayPtr<capnp::word> FrameMessageBuilder::allocateSegment(unsigned minimum_size) {
  KJ_REQUIRE(minimum_size <= kMaxSegmentWords, "message segment above maximum serializable size");
  const unsigned size = std::max(minimum_size, next_size_);
  // Same growth as Cap'n Proto's own builder: after the first segment the next one is as large
  // as everything allocated so far.
  if (blocks_.empty()) {
    next_size_ = size;
  } else {
    next_size_ = size <= kMaxSegmentWords - next_size_ ? next_size_ + size : kMaxSegmentWords;
  }
  // Everything that can fail is done before the memory is taken: the push_back below finds
  // its room reserved.
  blocks_.reserve(blocks_.size() + 1);
  // Best fit from the pool.
  auto& pool = t_pool.free;
  auto best = pool.end();
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (it->capacity >= size && (best == pool.end() || it->capacity < best->capacity)) best = it;
  }
  if (best != pool.end()) {
    blocks_.push_back(std::move(*best));
    pool.erase(best);
  } else {
    detail::SegmentMemory block;
    block.words.reset(static_cast<capnp::word*>(std::calloc(size, sizeof(capnp::word))));
    if (block.words == nullptr) throw std::bad_alloc();
    block.capacity = size;
    blocks_.push_back(std::move(block));
  }
  return kj::arrayPtr(blocks_.back().words.get(), size);
}

Result<std::size_t> write_stream_framed(capnp::MessageBuilder& message,
                                        std::span<std::uint8_t> buffer) {
  auto segments = message.getSegmentsForOutput();
  // Segment table: count - 1, then each segment's size in words, padded to 8 bytes.
  const std::size_t table_words = (segments.size() / 2) + 1;
  std::size_t total_words = table_words;
  for (const auto& s : segments) total_words += s.size();
  const std::size_t total = total_words * sizeof(capnp::word);
  if (buffer.size() < total) return Error("Buffer too small");

  std::uint8_t* out = buffer.data();
  auto put32 = [&out](std::uint32_t v) {
    std::memcpy(out, &v, 4);
    out += 4;
  };
  put32(static_cast<std::uint32_t>(segments.size() - 1));
  for (const auto& s : segments) put32(static_cast<std::uint32_t>(s.size()));
  if (segments.size() % 2 == 0) put32(0);
  for (const auto& s : segments) {
    std::memcpy(out, s.begin(), s.size() * sizeof(capnp::word));
    out += s.size() * sizeof(capnp::word);
  }
  return total;
}

// ---- update_from_proto ---------------------------------------------------------------

Status update_from_proto(OrluneHeaderWrapper& self, wire::OrluneHeader::Reader reader) {
  const auto raw_type = static_cast<std::uint16_t>(reader.getMessageType());
  if (raw_type >= kMessageTypeCount) return not_in_schema(raw_type);
  self.message_type = static_cast<MessageType>(raw_type);
  auto ts = reader.getTimestamp();
  self.timestamp_seconds = ts.getSeconds();
  self.timestamp_nanoseconds = ts.getNanoseconds();
  self.frame_index = reader.getFrameIndex();
  const std::int8_t device_type = reader.getDeviceType();
  self.device_type = (device_type >= -1 && device_type <= 3) ? device_type : 0;
  self.device_number = reader.getDeviceNumber();
  self.proto_version = version_from_proto(reader.getProtoVersion());
  self.api_version = version_from_proto(reader.getApiVersion());
  self.firmware_version = version_from_proto(reader.getFirmwareVersion());
  self.hdl_version = version_from_proto(reader.getHdlVersion());
  return {};
}

Status update_from_proto(PointDataWrapper& self, wire::PointData::Reader reader) {
  return point_from_data(self, capnp::AnyStruct::Reader(reader).getDataSection());
}

namespace {

// The eight point pointers of a data block. In a one-segment message a plain struct pointer
// is resolved here directly: 64-bit little-endian word, bits 0-1 kind (0 = struct), bits 2-31
// signed offset in words from the end of the pointer, bits 32-47 data words, bits 48-63
// pointer count. The target must lie wholly inside the segment, the same check Cap'n Proto
// makes; anything else (far pointers, wrong kinds, out of bounds, several segments) goes
// through Cap'n Proto's own reader and its errors. The traversal limit is not charged for the
// points read here: 32 points of at most 2 * 65535 words each stay far below it, so no point
// group can reach it either way.
Status block_from_proto(DataBlockWrapper& self, wire::DataBlock::Reader reader,
                        const SegmentView* segment) {
  const capnp::AnyStruct::Reader any(reader);
  const auto pointers = any.getPointerSection();
  const std::size_t count = std::min<std::size_t>(pointers.size(), 8);
  // The pointer section starts where the data section ends.
  const kj::ArrayPtr<const kj::byte> data = any.getDataSection();
  const kj::byte* section = data.begin() + data.size();
  for (std::size_t i = 0; i < 8; ++i) {
    PointDataWrapper& point = self.points[i];
    if (i >= count) {
      point = PointDataWrapper{};
      continue;
    }
    if (segment != nullptr) {
      std::uint64_t w;
      std::memcpy(&w, section + 8 * i, 8);
      if (w == 0) {
        point = PointDataWrapper{};
        continue;
      }
      if ((w & 3) == 0) {
        const std::int64_t offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(w)) >> 2;
        const std::size_t data_words = (w >> 32) & 0xFFFF;
        const std::size_t pointer_words = w >> 48;
        const std::int64_t here =
            (reinterpret_cast<const std::uint64_t*>(section) - segment->begin) + 1 +
            static_cast<std::int64_t>(i);
        const std::int64_t target = here + offset;
        if (target >= 0 && static_cast<std::size_t>(target) + data_words + pointer_words <=
                               segment->words) {
          const auto fields = kj::arrayPtr(
              reinterpret_cast<const kj::byte*>(segment->begin + target), data_words * 8);
          if (!read_point(point, fields)) return bad_drop_reason(fields);
          continue;
        }
      }
    }
    ORL_TRY(update_from_proto(point, pointers[i].getAs<wire::PointData>()));
  }
  return {};
}

Status group_from_proto(PointGroupWrapper& self, wire::PointGroup::Reader reader,
                        const SegmentView* segment) {
  ORL_TRY(update_from_proto(self.header, reader.getHeader()));
  auto gh = reader.getGroupHeader();
  self.sequence_number = gh.getSequenceNumber();
  self.group_word_1 = gh.getGroupWord1();
  self.group_word_2 = gh.getGroupWord2();
  ORL_TRY(block_from_proto(self.data_blocks[0], reader.getBlock0(), segment));
  ORL_TRY(block_from_proto(self.data_blocks[1], reader.getBlock1(), segment));
  ORL_TRY(block_from_proto(self.data_blocks[2], reader.getBlock2(), segment));
  ORL_TRY(block_from_proto(self.data_blocks[3], reader.getBlock3(), segment));
  return {};
}

}  // namespace

Status update_from_proto(DataBlockWrapper& self, wire::DataBlock::Reader reader) {
  return block_from_proto(self, reader, nullptr);
}

Status update_from_proto(PointGroupWrapper& self, wire::PointGroup::Reader reader) {
  return group_from_proto(self, reader, nullptr);
}

Status update_from_proto(OrluneSdlConfigWrapper& self, wire::OrluneSdlConfig::Reader reader) {
  auto text = reader.getFullConfig();
  std::string_view view(text.begin(), text.size());
  ORL_TRY(check_utf8(view));
  self.full_config.assign(view);
  return {};
}

Status update_from_proto(OrluneFrameWrapper& self, wire::OrluneFrame::Reader reader) {
  ORL_TRY(update_from_proto(self.header, reader.getHeader()));
  ORL_TRY(update_from_proto(self.config, reader.getConfig()));
  auto list = reader.getPoints();
  const std::size_t n = list.size();
  self.points.clear();
  self.points.resize(n);
  if (n == 0) return {};
  // Every element of a list has the same layout. Elements without data are all default points
  // (the reader has already charged them to the traversal limit). Elements without pointers
  // lie back to back, so their data sections are read from the list's bytes in one sweep;
  // anything else goes element by element.
  const capnp::AnyStruct::Reader first(list[0]);
  const std::size_t data_bytes = first.getDataSection().size();
  if (data_bytes == 0) return {};
  kj::ArrayPtr<const kj::byte> packed;
  if (first.getPointerSection().size() == 0) packed = capnp::AnyList::Reader(list).getRawBytes();
  const bool sweep = packed.size() / data_bytes >= n;
  for (std::size_t i = 0; i < n; ++i) {
    const kj::ArrayPtr<const kj::byte> data =
        sweep ? packed.slice(i * data_bytes, (i + 1) * data_bytes)
              : capnp::AnyStruct::Reader(list[i]).getDataSection();
    if (!read_point(self.points[i], data)) {
      self.points.resize(i);
      return bad_drop_reason(data);
    }
  }
  return {};
}

// ---- to_proto_builder ----------------------------------------------------------------

Status to_proto_builder(const OrluneHeaderWrapper& self, wire::OrluneHeader::Builder builder) {
  builder.setMessageType(static_cast<wire::MessageType>(self.message_type));
  auto ts = builder.getTimestamp();  // created when absent
  ts.setSeconds(self.timestamp_seconds);
  ts.setNanoseconds(self.timestamp_nanoseconds);
  builder.setFrameIndex(self.frame_index);
  builder.setDeviceType(self.device_type);
  builder.setDeviceNumber(self.device_number);
  version_to_proto(self.proto_version, builder.getProtoVersion());
  version_to_proto(self.api_version, builder.getApiVersion());
  version_to_proto(self.firmware_version, builder.getFirmwareVersion());
  version_to_proto(self.hdl_version, builder.getHdlVersion());
  return {};
}

Status to_proto_builder(const OrluneFrameWrapper& self, wire::OrluneFrame::Builder builder) {
  ORL_TRY(to_proto_builder(self.header, builder.getHeader()));
  builder.getConfig().setFullConfig(
      capnp::Text::Reader(self.config.full_config.data(), self.config.full_config.size()));
  const std::size_t n = self.points.size();
  if (n > capnp::MAX_LIST_ELEMENTS) return Error("Frame has too many points to serialize");
  capnp::List<wire::PointData>::Builder list = builder.getPoints();
  if (list.size() != n) list = builder.initPoints(static_cast<unsigned>(n));
  if (n == 0) return {};
  // Each element's data section: the point's 42 bytes, then six zero bytes. A list of plain
  // 6-word elements (what initPoints makes) lies back to back and is written in one sweep.
  auto first = capnp::AnyStruct::Builder(list[0]).getDataSection();
  const auto last = capnp::AnyStruct::Builder(list[static_cast<unsigned>(n - 1)]).getDataSection();
  if (first.size() == 48 &&
      last.begin() - first.begin() == static_cast<std::ptrdiff_t>(48 * (n - 1))) {
    kj::byte* out = first.begin();
    for (std::size_t i = 0; i < n; ++i) {
      const PointDataWrapper& p = self.points[i];
      // Bytes 40..47: the drop reason and the zero padding, as one little-endian word.
      const std::uint64_t tail = p.drop_reason;
      std::memcpy(out + 48 * i, &p, 40);
      std::memcpy(out + 48 * i + 40, &tail, 8);
    }
    return {};
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto data = capnp::AnyStruct::Builder(list[i]).getDataSection();
    if (data.size() < 48) return Error("Unexpected point element size");
    std::memcpy(data.begin(), &self.points[i], kPointWireBytes);
    std::memset(data.begin() + kPointWireBytes, 0, 48 - kPointWireBytes);
  }
  return {};
}

// ---- whole messages ------------------------------------------------------------------

Status PointGroupWrapper::update_from_buffer(std::span<const std::uint8_t> bytes) {
  return decode_message(*this, bytes);
}

Status OrluneFrameWrapper::update_from_buffer(std::span<const std::uint8_t> bytes) {
  return decode_message(*this, bytes);
}

namespace {
template <typename Sink>
auto build_and(const OrluneFrameWrapper& frame, Sink&& sink) -> decltype(sink(std::declval<capnp::MessageBuilder&>())) {
  try {
    FrameMessageBuilder message;
    ORL_TRY(to_proto_builder(frame, message.initRoot<wire::OrluneFrame>()));
    return sink(message);
  } catch (const kj::Exception& e) {
    return Error(std::string(e.getDescription().cStr()));
  } catch (const std::bad_alloc&) {
    return Error("memory allocation failed");
  }
}
}  // namespace

Result<std::size_t> OrluneFrameWrapper::serialize_to_buffer(std::span<std::uint8_t> buffer) const {
  return build_and(*this, [buffer](capnp::MessageBuilder& m) { return write_stream_framed(m, buffer); });
}

namespace {
Status readable_or_too_large(std::uint64_t segment_words, std::size_t points) {
  if (segment_words <= kTraversalLimitWords) return {};
  return Error(fmt::format(
      "Frame of {} points is too large to be read back: its message of {} words exceeds the "
      "reader's traversal limit of {} words",
      points, segment_words, kTraversalLimitWords));
}
}  // namespace

Status check_readable(std::span<const std::uint8_t> framed, std::size_t points) {
  // Everything the segment table announces, less the table itself.
  const std::uint64_t table_words =
      framed.size() < 4 ? 1 : (std::uint64_t{le32_at(framed, 0)} + 1) / 2 + 1;
  return readable_or_too_large(announced_words(framed) - table_words, points);
}

Status check_readable(const OrluneFrameWrapper& frame) {
  auto words = build_and(frame, [](capnp::MessageBuilder& m) -> Result<std::uint64_t> {
    std::uint64_t total = 0;
    for (const auto& segment : m.getSegmentsForOutput()) total += segment.size();
    return total;
  });
  if (!words.ok()) return std::move(words).error();
  return readable_or_too_large(words.value(), frame.points.size());
}

std::size_t OrluneFrameWrapper::serialized_size() const {
  auto r = build_and(*this, [](capnp::MessageBuilder& m) -> Result<std::size_t> {
    return capnp::computeSerializedSizeInWords(m) * sizeof(capnp::word);
  });
  return r.ok() ? r.value() : 0;
}

}  // namespace orl
