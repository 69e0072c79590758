// PointsClient: receives a sensor's point stream on one UDP socket and keeps the newest
// complete frame for the caller.
//
// One receiver task runs on the asio::io_context given at construction (the client's runtime,
// see runtime.h): it waits for datagrams, decodes each as a point group, counts groups lost by
// their sequence numbers, passes each group through the processor (noise filter or
// pass-through) and assembles frames by frame index (frame_assembler.h). Each completed frame is
// moved into a single latest-frame slot; the caller takes it at its own pace with
// try_update_latest or move_latest_into. There is no queue: a frame replaced in the slot before
// anybody took it is lost, and counted at the next take.
//
// Threads: create() must run on a thread of the io_context (create_client in client_factory.h
// arranges that); the take operations may be called from any thread, also concurrently (each
// frame goes to at most one caller); destruction runs on a caller's thread, not on a thread of
// the io_context. The io_context is shut down after the client (the aborted task releases its
// socket there at the latest). Should the io_context go first, its destruction drops the live
// task and closes its socket: the client then finds no frame and may still be destroyed.
//
// After fork, the child's copy of a client receives nothing: its receiver task runs in the
// parent only. The take operations find no frame there, without touching the slot (a thread
// of the parent may have held its mutex at the moment of the fork), and destruction writes the
// summary of the counts as they were at the fork but does not abort the parent's task.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include <asio/io_context.hpp>

#include "base/platform.h"
#include "base/result.h"
#include "crates/points_client/frame_assembler.h"
#include "crates/timing_tracker/timing_tracker.h"
#include "crates/udp_base/config.h"
#include "orlune-proto/capnp_wrappers/message_types.h"
#include "point_group_handler/pg_handler.h"

namespace orl::points {

struct PointsDropsReport {
  std::uint64_t processed_frames = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t processed_point_groups = 0;
  std::uint64_t dropped_point_groups = 0;
  float dropped_frames_ratio = 0;
  float dropped_point_groups_ratio = 0;

  // The ratios are dropped / (processed + dropped), 0 when both are 0.
  static PointsDropsReport from_counts(std::uint64_t processed_frames,
                                       std::uint64_t dropped_frames,
                                       std::uint64_t processed_point_groups,
                                       std::uint64_t dropped_point_groups);

  // The shut-down summary: totals at info, drops at warn (or "No dropped ..." at info).
  void log_summary() const;
};

class ReceiverTask;

class PointsClient {
 public:
  // Opens the receiver, moves it onto `io` and spawns the receiver task there. Must run on a
  // thread that runs `io`. A receiver that cannot be created or converted is the error; nothing
  // is spawned then.
  static Result<std::unique_ptr<PointsClient>> create(
      asio::io_context& io, const udp::UdpReceiverConfig& config, bool filter_points,
      bool use_msg_stamps, bool track_timing, std::unique_ptr<pgh::PointGroupHandler> processor);

  PointsClient(const PointsClient&) = delete;
  PointsClient& operator=(const PointsClient&) = delete;
  // Logs "PointsClient shutting down" and the drop summary, then aborts the receiver task
  // without waiting for it.
  ~PointsClient();

  // If the slot holds a frame nobody has taken: replaces `out` with a full copy of it, marks
  // it taken and returns true. Otherwise leaves `out` alone and returns false.
  bool try_update_latest(OrluneFrameWrapper& out);

  // If the slot holds a frame nobody has taken: serializes it (one stream-framed message) into
  // the start of `buffer` and, when it fits, marks it taken and returns (true, bytes written).
  // Otherwise (false, 0); a frame that did not fit stays untaken.
  std::pair<bool, std::size_t> move_latest_into(std::span<std::uint8_t> buffer);

  // The four counters, read one after another without a lock.
  PointsDropsReport drops_report() const;

  bool filter_points() const { return filter_points_; }

 private:
  PointsClient(std::shared_ptr<SharedFrameState> shared,
               std::shared_ptr<timing::TimingTracker> tracker, bool filter_points);

  // Accounts one taken frame; the caller holds the slot's mutex.
  void _update_frame_counts();

  std::shared_ptr<SharedFrameState> shared_;
  // Changed only by _update_frame_counts, with both mutexes held.
  std::atomic<std::uint64_t> processed_frames_{0};
  std::atomic<std::uint64_t> dropped_frames_{0};
  std::shared_ptr<timing::TimingTracker> timing_tracker_;
  // The task's state lives as long as its pending operations; this only reaches it to abort.
  std::weak_ptr<ReceiverTask> receiver_task_;
  bool filter_points_;
  platform::MakingProcess owner_;  // the process whose runtime runs the receiver task
};

}  // namespace orl::points
