// The work of a points client's receiver task on one datagram, apart from the socket: decoding,
// counting, the processor and frame assembly into the latest-frame slot. The receiver task
// (points_client.cpp) owns one FrameAssembler and feeds it every datagram it receives; tests
// feed it bytes directly.
//
// Frame assembly moves through three states, by the frame index f of each group that comes out
// of the processor:
//
//   no frame    (start)                adopt f; the group's points join a frame that will be
//                                      discarded
//   discarding  (after the first group) same f: append; new f: empty the points, open a frame
//                                      with this group's header, append  -> assembling
//   assembling  (after the first change) same f: append; new f: publish the frame in progress,
//                                      open the next one, append
//
// So the first frame ever published is the first whose beginning was seen, and the last frame
// before the stream stops is never published. Nothing checks that a frame is complete.
//
// Thread affinity: one thread at a time (the receiver task). The shared state it publishes into
// is guarded as described in SharedFrameState.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "crates/timing_tracker/timing_tracker.h"
#include "orlune-proto/capnp_wrappers/capnp_wrapper.h"
#include "orlune-proto/capnp_wrappers/message_types.h"
#include "point_group_handler/pg_handler.h"

namespace orl::points {

inline constexpr const char* kLogTarget = "points_client::points_client";

// The content of the latest-frame slot.
struct FrameBuffer {
  OrluneFrameWrapper frame;
  bool read = false;  // false when published, true once a caller has taken it
};

// What the receiver task and the client share. Lock order: whoever takes both mutexes takes
// latest_mutex first. The task holds latest_mutex only to swap a frame in; a take holds it for
// the whole copy or serialization.
struct SharedFrameState {
  std::mutex latest_mutex;
  std::optional<FrameBuffer> latest;  // guarded by latest_mutex; empty until the first publish

  std::mutex frames_since_read_mutex;
  std::uint64_t frames_since_read = 0;  // guarded by frames_since_read_mutex

  // Written only by the receiver task.
  std::atomic<std::uint64_t> processed_point_groups{0};
  std::atomic<std::uint64_t> dropped_point_groups{0};
};

struct AssemblerOptions {
  bool filter_points = true;   // keep only valid points (drop reason 1)
  bool use_msg_stamps = false;  // frame timestamps from the point groups, not the wall clock
  // The most points a frame gathers: by default the largest frame the library can read back,
  // so that every frame it publishes can also be recorded and played back. A sender that
  // keeps sending one frame index (a stuck sensor, a replayed capture, anyone on the port)
  // would otherwise grow the frame in progress without bound. Point groups that would pass
  // the limit are left out and counted as dropped point groups.
  std::size_t max_frame_points = kMaxReadableFramePoints;
};

class FrameAssembler {
 public:
  FrameAssembler(std::unique_ptr<pgh::PointGroupHandler> processor, AssemblerOptions options,
                 std::shared_ptr<SharedFrameState> shared,
                 std::shared_ptr<timing::TimingTracker> tracker);

  // One received datagram, with the wall-clock time and monotonic instant of its arrival.
  // Datagrams that are not point groups are dropped without a trace.
  void handle_datagram(std::span<const std::uint8_t> bytes, timing::TimingTracker::WallTime
                       arrival_time, timing::TimingTracker::Instant arrival_instant);

  // The same, reading both clocks now.
  void handle_datagram(std::span<const std::uint8_t> bytes) {
    handle_datagram(bytes, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
  }

 private:
  void count_losses(std::uint32_t sequence);
  // Runs the decoded group through the processor and into the frame being built.
  void assemble();
  void begin_frame(const PointGroupWrapper& output);
  void publish();
  void append_points(const PointGroupWrapper& output);

  std::unique_ptr<pgh::PointGroupHandler> processor_;
  AssemblerOptions options_;
  std::shared_ptr<SharedFrameState> shared_;
  std::shared_ptr<timing::TimingTracker> tracker_;

  PointGroupWrapper point_group_;  // every datagram is decoded into this one value
  OrluneFrameWrapper frame_in_progress_;
  std::optional<std::uint32_t> current_index_;
  std::optional<std::uint32_t> last_sequence_;
  bool frame_started_ = false;
  bool frame_full_ = false;  // the frame in progress has refused a group (warned once)
};

// A header time stamp (seconds, nanoseconds read as unsigned 32-bit) with whole seconds of the
// nanoseconds carried into the seconds. Saturates at the largest representable second.
struct NormalizedStamp {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};
NormalizedStamp normalize_stamp(std::int64_t seconds, std::int32_t nanoseconds);

}  // namespace orl::points
