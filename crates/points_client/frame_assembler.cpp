#include "crates/points_client/frame_assembler.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "logging_utils/log.h"

namespace orl::points {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
// Forward gaps in the sequence numbers from this size on are steps back across the wrap.
constexpr std::uint32_t kLargestForwardGap = std::uint32_t{1} << 31;

// The time a message's header stamp stands for, or none when the platform's wall-clock type
// cannot hold it (the stamp's seconds are read as unsigned, so a negative stamp is far in the
// future).
std::optional<timing::TimingTracker::WallTime> message_wall_time(const OrluneHeaderWrapper& h) {
  using Clock = std::chrono::system_clock;
  const auto seconds = static_cast<std::uint64_t>(h.timestamp_seconds);
  const auto nanos = static_cast<std::uint32_t>(h.timestamp_nanoseconds);
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1);
  const std::uint64_t carried = nanos / kNanosPerSecond;
  if (seconds > kMaxSeconds - carried) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(seconds + carried) +
                           std::chrono::nanoseconds(nanos % kNanosPerSecond);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since_epoch));
}

NormalizedStamp wall_clock_stamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return {static_cast<std::int64_t>(seconds.count()), static_cast<std::int32_t>(nanos.count())};
}

bool is_reference_proto(const OrluneVersionWrapper& v) {
  return v.major == kProtoVersion.major && v.minor == kProtoVersion.minor;
}

}  // namespace

NormalizedStamp normalize_stamp(std::int64_t seconds, std::int32_t nanoseconds) {
  const auto nanos = static_cast<std::uint32_t>(nanoseconds);
  const auto carried = static_cast<std::int64_t>(nanos / kNanosPerSecond);
  const auto rest = static_cast<std::int32_t>(nanos % kNanosPerSecond);
  if (seconds > std::numeric_limits<std::int64_t>::max() - carried) {
    return {std::numeric_limits<std::int64_t>::max(), rest};
  }
  return {seconds + carried, rest};
}

FrameAssembler::FrameAssembler(std::unique_ptr<pgh::PointGroupHandler> processor,
                               AssemblerOptions options, std::shared_ptr<SharedFrameState> shared,
                               std::shared_ptr<timing::TimingTracker> tracker)
    : processor_(std::move(processor)),
      options_(options),
      shared_(std::move(shared)),
      tracker_(std::move(tracker)) {}

void FrameAssembler::handle_datagram(std::span<const std::uint8_t> bytes,
                                     timing::TimingTracker::WallTime arrival_time,
                                     timing::TimingTracker::Instant arrival_instant) {
  if (!point_group_.update_from_buffer(bytes).ok()) return;
  if (point_group_.header.message_type != MessageType::PointGroup) return;

  if (tracker_ && tracker_->config().enabled) {
    if (!options_.use_msg_stamps) {
      tracker_->record_arrival(arrival_time, arrival_instant, arrival_time);
    } else if (auto message_time = message_wall_time(point_group_.header)) {
      tracker_->record_arrival(arrival_time, arrival_instant, *message_time);
    }
    // A stamp beyond the wall clock's range is left out of the statistics; the group is used.
  }

  count_losses(point_group_.sequence_number);
  assemble();
  // Counted last: whoever sees this group counted also sees everything its handling logged,
  // so a summary taken after that never comes before one of the group's own warnings.
  shared_->processed_point_groups.fetch_add(1);
}

void FrameAssembler::assemble() {
  auto output = processor_->process(point_group_);
  if (!output) return;
  if (!current_index_) {
    current_index_ = output->header.frame_index;
  } else if (*current_index_ != output->header.frame_index) {
    begin_frame(*output);
  }
  append_points(*output);
}

void FrameAssembler::count_losses(std::uint32_t sequence) {
  if (last_sequence_) {
    // Unsigned 32-bit: after 4294967295 the next expected number is 0. A number at or below
    // the expected one (a repeat, a step back, a jump across the wrap) counts nothing. So does
    // a forward gap of half the number space or more: that is a step back across the wrap (a
    // group that arrives late just after the numbers wrapped), not billions of lost groups.
    const std::uint32_t expected = *last_sequence_ + 1;
    if (sequence > expected && sequence - expected < kLargestForwardGap) {
      const std::uint32_t gap = sequence - expected;
      const std::uint64_t total = shared_->dropped_point_groups.fetch_add(gap) + gap;
      ORL_WARN(kLogTarget, "Dropped {} PointGroup messages ({} total)", gap, total);
    }
  }
  last_sequence_ = sequence;
}

void FrameAssembler::begin_frame(const PointGroupWrapper& output) {
  // The stamp of the group decoded in this pass: with the noise filter that is one group later
  // than the group that opens the frame.
  const NormalizedStamp stamp =
      options_.use_msg_stamps ? normalize_stamp(point_group_.header.timestamp_seconds,
                                                point_group_.header.timestamp_nanoseconds)
                              : wall_clock_stamp();
  if (frame_started_) {
    publish();
  } else {
    // The points gathered before the first change of index belong to a frame whose beginning
    // was not seen: never published.
    frame_in_progress_.points.clear();
    frame_started_ = true;
  }

  current_index_ = output.header.frame_index;
  frame_full_ = false;
  OrluneHeaderWrapper& header = frame_in_progress_.header;
  header = output.header;
  header.timestamp_seconds = stamp.seconds;
  header.timestamp_nanoseconds = stamp.nanoseconds;
  header.message_type = MessageType::OrluneFrame;
  header.api_version = kApiVersion;

  if (!is_reference_proto(output.header.proto_version)) {
    ORL_WARN(kLogTarget, "Received incompatible proto version {} to API proto version {}",
             output.header.proto_version.to_string(), kProtoVersion.to_string());
  }
}

void FrameAssembler::publish() {
  {
    std::lock_guard<std::mutex> latest(shared_->latest_mutex);
    if (shared_->latest) {
      // The replaced frame comes back as the next frame in progress: its point storage is
      // reused, so a steady stream assembles frames without allocating.
      std::swap(shared_->latest->frame, frame_in_progress_);
    } else {
      shared_->latest.emplace(FrameBuffer{std::move(frame_in_progress_), false});
      frame_in_progress_ = OrluneFrameWrapper{};
    }
    shared_->latest->read = false;
    std::lock_guard<std::mutex> count(shared_->frames_since_read_mutex);
    ++shared_->frames_since_read;
  }
  frame_in_progress_.points.clear();
  frame_in_progress_.config = OrluneSdlConfigWrapper{};
  frame_in_progress_.header = OrluneHeaderWrapper{};
}

void FrameAssembler::append_points(const PointGroupWrapper& output) {
  auto& points = frame_in_progress_.points;
  const std::size_t before = points.size();
  const std::size_t limit = options_.max_frame_points;
  // Room for a whole group, growing by doubling but never much past the limit: a frame at
  // the limit holds little slack.
  constexpr std::size_t kGroup = PointGroupWrapper::kPointCount;
  if (before + kGroup > points.capacity()) {
    points.reserve(std::min(std::max(points.capacity() * 2, before + kGroup), limit + kGroup));
  }
  for (const DataBlockWrapper& block : output.data_blocks) {
    if (!options_.filter_points) {
      points.insert(points.end(), block.points.begin(), block.points.end());
      continue;
    }
    for (const PointDataWrapper& point : block.points) {
      if (point.is_valid()) points.push_back(point);
    }
  }
  if (points.size() <= limit) return;
  // The group would pass the limit: it is taken back whole and counted as dropped.
  points.resize(before);
  shared_->dropped_point_groups.fetch_add(1);
  if (!frame_full_) {
    frame_full_ = true;
    ORL_WARN(kLogTarget,
             "Frame {} reached its maximum size of {} points; dropping its further point groups",
             output.header.frame_index, limit);
  }
}

}  // namespace orl::points
