#include "crates/points_client/runtime.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "base/platform.h"

#if !ORL_PLATFORM_WINDOWS
#include <pthread.h>
#endif

namespace orl::points {
namespace {

void name_this_thread() {
#if defined(__linux__)
  (void)pthread_setname_np(pthread_self(), "orlune-worker");
#elif defined(__APPLE__)
  (void)pthread_setname_np("orlune-worker");
#endif
}

Result<std::size_t> configured_worker_count() {
  const char* value = std::getenv(kWorkerThreadsVariable);
  if (value == nullptr) {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? std::size_t{1} : std::size_t{processors};
  }
  auto workers = parse_worker_count(value);
  if (!workers) {
    return Error(fmt::format("{} must be a positive whole number, not \"{}\"",
                             kWorkerThreadsVariable, value));
  }
  return *workers;
}

}  // namespace

std::optional<std::size_t> parse_worker_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// The context is told that one thread at a time does its work (concurrency hint 1); every worker
// still runs it. The only work is the receiver task, a chain of handlers on a strand, so there is
// never anything to run in parallel. With the default hint the scheduler, each time a worker
// takes a readiness event out of epoll to run the task, wakes a second worker to sit in epoll
// meanwhile; that worker is then woken again by every datagram arriving while the task drains
// the socket (the socket is registered edge-triggered), only to find nothing to do, and the task
// itself moves to a different thread at nearly every wake-up. Under load those wake-ups cost the
// sending side and the task as much as the work itself and delay the task by up to milliseconds.
// With hint 1, work that a worker posts stays on that worker and idle workers are woken only for
// work posted from outside the pool (creation, abort): the worker that ran the task goes back to
// epoll itself.
RuntimeWrapper::Pool::Pool() : io(1), work(asio::make_work_guard(io)) {}

RuntimeWrapper::RuntimeWrapper()
    : pool_(std::make_unique<Pool>()) {}

Result<std::unique_ptr<RuntimeWrapper>> RuntimeWrapper::create() {
  ORL_ASSIGN_OR_RETURN(std::size_t workers, configured_worker_count());
  return create(workers);
}

Result<std::unique_ptr<RuntimeWrapper>> RuntimeWrapper::create(std::size_t workers) {
  if (workers == 0) return Error("a runtime needs at least one worker thread");
  // The context's event descriptors (epoll, an eventfd, a timerfd) are opened by asio, not
  // through the library's owners.
  platform::reserve_standard_streams();
  try {
    // Should anything below fail, the runtime made so far goes with the unwinding: the threads
    // already started are joined, the context's descriptors closed.
    std::unique_ptr<RuntimeWrapper> runtime(new RuntimeWrapper());
    // The context opens its event descriptors with its first I/O object. A timer made and
    // dropped here opens them now, just after the standard streams were made sure of rather
    // than in the middle of creating a client, and a failure (out of descriptors) is the
    // runtime's.
    { asio::steady_timer open_event_descriptors(runtime->pool_->io); }
    runtime->pool_->threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      runtime->pool_->threads.emplace_back([io = &runtime->pool_->io] {
        name_this_thread();
        // Handlers catch their own failures; should one still throw, the worker goes on.
        for (;;) {
          try {
            io->run();
            return;
          } catch (...) {
          }
        }
      });
    }
    return runtime;
  } catch (const std::system_error& e) {
    // The context's descriptors (out of descriptors, say) or a thread the system refused.
    return Error(platform::os_error_text(e.code().value()));
  } catch (const std::bad_alloc&) {
    return Error("memory allocation failed");
  }
}

RuntimeWrapper::~RuntimeWrapper() {
  if (forked_away()) {
    // The threads run in the parent only (see runtime.h): the pool is never destroyed here,
    // not even at exit, as a static would be. It stays reachable, so that leak checkers do not
    // take it for a leak.
    try {
      static auto* const abandoned = new std::vector<std::unique_ptr<Pool>>();
      abandoned->push_back(std::move(pool_));
    } catch (...) {
      (void)pool_.release();
    }
    return;
  }
  join_all();
}

void RuntimeWrapper::join_all() {
  // The scheduler stops: every worker returns from run() after the handler it is running, if
  // any, without waiting for the work to run out. A receiver task still alive (its client not
  // destroyed first) would never run out of work. What is left pending, an aborted task's last
  // step or a live task, is destroyed with the context, which closes the task's socket.
  pool_->work.reset();
  pool_->io.stop();
  for (auto& thread : pool_->threads) {
    if (thread.joinable()) thread.join();
  }
  pool_->threads.clear();
}

}  // namespace orl::points
