// RuntimeWrapper: the asynchronous runtime one points client runs on. An asio::io_context with
// a fixed pool of worker threads that run it from creation until destruction; the receiver
// task of the client is the only work it ever gets. The context is created with concurrency hint
// 1: work a worker posts stays with that worker, so the task does not hop between threads and
// idle workers are not woken on its behalf (see runtime.cpp).
//
// Worker count: the environment variable ORLUNE_WORKER_THREADS when it is set (a positive whole
// number, nothing else), otherwise the number of processors available, at least 1.
//
// Destruction stops the scheduler, joins every worker and destroys the context with whatever
// work is still pending there: the receiver task of a client destroyed first (aborted, its
// socket released on a worker or here at the latest), or the live task of a client still
// there, which then receives nothing more. Neither creation nor destruction may run on one of
// the runtime's own workers.
//
// After fork: a child process holds a copy of the runtime but none of its threads, which
// exist in the parent only, and it shares the context's epoll set and the receiver's socket
// with the parent. Destroyed in a forked child, the runtime leaves all of it alone: the context,
// its pending work and the thread objects are left behind unfreed (their destruction would
// join threads that are not there and take the parent's socket out of the shared epoll set),
// and the child's copies of the descriptors close when the child exits or execs.
#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "base/platform.h"
#include "base/result.h"

namespace orl::points {

inline constexpr const char* kWorkerThreadsVariable = "ORLUNE_WORKER_THREADS";

// The worker count a value of ORLUNE_WORKER_THREADS asks for: ASCII digits only, above 0.
std::optional<std::size_t> parse_worker_count(std::string_view text);

class RuntimeWrapper {
 public:
  // Worker count from the environment (see above). Errors: an unusable value of the variable,
  // or the system's refusal of the context's event descriptors (out of descriptors, say) or of
  // a thread.
  static Result<std::unique_ptr<RuntimeWrapper>> create();
  static Result<std::unique_ptr<RuntimeWrapper>> create(std::size_t workers);

  RuntimeWrapper(const RuntimeWrapper&) = delete;
  RuntimeWrapper& operator=(const RuntimeWrapper&) = delete;
  ~RuntimeWrapper();

  asio::io_context& context() { return pool_->io; }
  std::size_t workers() const { return pool_->threads.size(); }
  // Whether this is a copy of a runtime made in the process that forked this one.
  bool forked_away() const { return owner_.forked_away(); }

  // Runs `operation` once on a worker of the runtime and blocks the calling thread until it
  // has returned; its result (or exception) is passed back. Called from a worker, it runs in
  // place.
  template <typename Operation>
  std::invoke_result_t<Operation&> run_once(Operation operation) {
    using R = std::invoke_result_t<Operation&>;
    if (context().get_executor().running_in_this_thread()) return operation();
    std::promise<R> promise;
    auto future = promise.get_future();
    asio::post(context(), [&promise, &operation] {
      try {
        if constexpr (std::is_void_v<R>) {
          operation();
          promise.set_value();
        } else {
          promise.set_value(operation());
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return future.get();
  }

 private:
  // The context and the threads that run it, apart from the wrapper so that a forked child
  // can leave them behind whole.
  struct Pool {
    Pool();
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
  };

  RuntimeWrapper();
  void join_all();

  std::unique_ptr<Pool> pool_;
  platform::MakingProcess owner_;  // the process that made the runtime and runs its threads
};

}  // namespace orl::points
