#include "crates/points_client/points_client.h"

#include <mutex>
#include <new>
#include <system_error>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "crates/udp_base/address.h"
#include "crates/udp_base/udp_receiver.h"
#include "logging_utils/log.h"

namespace orl::points {

// The receiver task: a chain of handlers on a strand of the runtime, so that it runs on one
// worker at a time (possibly a different one for each wake-up) and its abort is ordered with
// its own steps. Every pending handler holds the task; when the last one is gone, the task's
// state (socket included) is freed.
//
// Each wake-up reads datagrams without blocking until the socket has none left, then waits for
// readiness again. A long burst is cut into batches so that an abort is not held up by a
// flooded socket.
class ReceiverTask : public std::enable_shared_from_this<ReceiverTask> {
 public:
  ReceiverTask(asio::io_context& io, udp::UdpReceiver receiver, FrameAssembler assembler)
      : strand_(asio::make_strand(io)),
        receiver_(std::move(receiver)),
        assembler_(std::move(assembler)) {}

  void start() {
    asio::post(strand_, [self = shared_from_this()] { self->run_first(); });
  }

  // Stops the task at its next step on the strand: the socket is closed there, which ends the
  // pending wait for a datagram, and the task's state goes with the last pending handler.
  void abort() {
    asio::post(strand_, [self = shared_from_this()] {
      self->aborted_ = true;
      self->receiver_.reset();
    });
  }

 private:
  static constexpr int kBatchDatagrams = 256;

  void run_first() {
    if (aborted_) return;
    // Allocated once, zero-filled, reused for every datagram.
    buffer_ = std::make_unique<std::uint8_t[]>(udp::kMaxDatagramBytes);
    wait();
  }

  void wait() {
    receiver_->async_wait_readable(asio::bind_executor(
        strand_, [self = shared_from_this()](std::error_code ec) { self->on_readable(ec); }));
  }

  void on_readable(std::error_code ec) {
    if (aborted_) return;
    if (ec) {
      ORL_WARN(kLogTarget, "Error receiving message: {}", udp::error_value(ec).text());
      wait();
      return;
    }
    const std::span<std::uint8_t> buffer(buffer_.get(), udp::kMaxDatagramBytes);
    for (int i = 0; i < kBatchDatagrams; ++i) {
      auto received = receiver_->try_receive(buffer);
      if (!received.ok()) {
        ORL_WARN(kLogTarget, "Error receiving message: {}", received.error().text());
        wait();
        return;
      }
      if (!received.value()) {
        wait();
        return;
      }
      try {
        assembler_.handle_datagram(buffer.first(*received.value()));
      } catch (const std::bad_alloc&) {
        // Out of memory while a frame grew: this group's points are lost, the stream goes on.
      }
    }
    asio::post(strand_, [self = shared_from_this()] { self->on_readable({}); });
  }

  asio::strand<asio::io_context::executor_type> strand_;
  std::optional<udp::UdpReceiver> receiver_;
  FrameAssembler assembler_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  bool aborted_ = false;
};

PointsDropsReport PointsDropsReport::from_counts(std::uint64_t processed_frames,
                                                 std::uint64_t dropped_frames,
                                                 std::uint64_t processed_point_groups,
                                                 std::uint64_t dropped_point_groups) {
  auto ratio = [](std::uint64_t processed, std::uint64_t dropped) {
    const std::uint64_t total = processed + dropped;
    if (total == 0) return 0.0f;
    return static_cast<float>(dropped) / static_cast<float>(total);
  };
  PointsDropsReport r;
  r.processed_frames = processed_frames;
  r.dropped_frames = dropped_frames;
  r.processed_point_groups = processed_point_groups;
  r.dropped_point_groups = dropped_point_groups;
  r.dropped_frames_ratio = ratio(processed_frames, dropped_frames);
  r.dropped_point_groups_ratio = ratio(processed_point_groups, dropped_point_groups);
  return r;
}

void PointsDropsReport::log_summary() const {
  ORL_INFO(kLogTarget, "Total processed frames: {}", processed_frames);
  ORL_INFO(kLogTarget, "Total processed point groups: {}", processed_point_groups);
  if (dropped_frames != 0) {
    ORL_WARN(kLogTarget, "Dropped frames: {} [{:.9f}%]", dropped_frames,
             dropped_frames_ratio * 100.0f);
  } else {
    ORL_INFO(kLogTarget, "No dropped frames");
  }
  if (dropped_point_groups != 0) {
    ORL_WARN(kLogTarget, "Dropped point groups: {} [{:.9f}%]", dropped_point_groups,
             dropped_point_groups_ratio * 100.0f);
  } else {
    ORL_INFO(kLogTarget, "No dropped point groups");
  }
}

Result<std::unique_ptr<PointsClient>> PointsClient::create(
    asio::io_context& io, const udp::UdpReceiverConfig& config, bool filter_points,
    bool use_msg_stamps, bool track_timing, std::unique_ptr<pgh::PointGroupHandler> processor) {
  if (!processor) return Error("no point-group processor");
  ORL_ASSIGN_OR_RETURN(udp::UdpReceiver receiver, udp::UdpReceiver::create(config));
  // On failure the receiver goes out of scope here, leaving a joined group.
  ORL_TRY(receiver.convert_to_async(io));

  auto shared = std::make_shared<SharedFrameState>();
  ORL_ASSIGN_OR_RETURN(timing::TimingTracker tracker,
                       timing::TimingTracker::create(
                           timing::point_group_stream_config(track_timing)));
  auto shared_tracker = std::make_shared<timing::TimingTracker>(std::move(tracker));

  FrameAssembler assembler(std::move(processor), AssemblerOptions{filter_points, use_msg_stamps},
                           shared, shared_tracker);
  auto task = std::make_shared<ReceiverTask>(io, std::move(receiver), std::move(assembler));
  std::unique_ptr<PointsClient> client(
      new PointsClient(std::move(shared), std::move(shared_tracker), filter_points));
  client->receiver_task_ = task;
  task->start();
  return client;
}

PointsClient::PointsClient(std::shared_ptr<SharedFrameState> shared,
                           std::shared_ptr<timing::TimingTracker> tracker, bool filter_points)
    : shared_(std::move(shared)),
      timing_tracker_(std::move(tracker)),
      filter_points_(filter_points) {}

PointsClient::~PointsClient() {
  ORL_INFO(kLogTarget, "PointsClient shutting down");
  drops_report().log_summary();
  // In a forked child the task is the parent's: its state goes with the child's copy of the
  // runtime, untouched.
  if (owner_.forked_away()) return;
  if (auto task = std::exchange(receiver_task_, {}).lock()) {
    try {
      task->abort();
    } catch (...) {
      // Posting failed (out of memory): the task is dropped with the runtime instead.
    }
  }
}

PointsDropsReport PointsClient::drops_report() const {
  const std::uint64_t processed_frames = processed_frames_.load();
  const std::uint64_t dropped_frames = dropped_frames_.load();
  const std::uint64_t processed_groups = shared_->processed_point_groups.load();
  const std::uint64_t dropped_groups = shared_->dropped_point_groups.load();
  return PointsDropsReport::from_counts(processed_frames, dropped_frames, processed_groups,
                                        dropped_groups);
}

bool PointsClient::try_update_latest(OrluneFrameWrapper& out) {
  if (owner_.forked_away()) return false;
  std::lock_guard<std::mutex> latest(shared_->latest_mutex);
  if (!shared_->latest || shared_->latest->read) return false;
  // Copy-assignment reuses `out`'s point storage where it is large enough.
  out = shared_->latest->frame;
  shared_->latest->read = true;
  _update_frame_counts();
  return true;
}

std::pair<bool, std::size_t> PointsClient::move_latest_into(std::span<std::uint8_t> buffer) {
  if (owner_.forked_away()) return {false, 0};
  std::lock_guard<std::mutex> latest(shared_->latest_mutex);
  if (!shared_->latest || shared_->latest->read) return {false, 0};
  auto written = shared_->latest->frame.serialize_to_buffer(buffer);
  if (!written.ok()) {
    ORL_WARN(kLogTarget, "Failed to serialize frame: {}", written.error().text());
    return {false, 0};
  }
  shared_->latest->read = true;
  _update_frame_counts();
  return {true, written.value()};
}

void PointsClient::_update_frame_counts() {
  std::lock_guard<std::mutex> count(shared_->frames_since_read_mutex);
  const std::uint64_t n = shared_->frames_since_read;
  if (n > 1) {
    ORL_WARN(kLogTarget, "Dropped {} frames since last read", n - 1);
    dropped_frames_.fetch_add(n - 1);
  }
  shared_->frames_since_read = 0;
  processed_frames_.fetch_add(1);
}

}  // namespace orl::points
