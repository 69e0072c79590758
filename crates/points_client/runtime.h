// RuntimeWrapper: the asynchronous runtime one points client runs on. An asio::io_context with
// a fixed pool of worker threads that run it from creation until destruction; the receiver
// task of the client is the only work it ever gets. The context is created with concurrency hint
// 1: work a worker posts stays with that worker, so the task does not hop between threads and
// idle workers are not woken on its behalf (see runtime.cpp).
//
// Worker count: the environment variable ORLUNE_WORKER_THREADS when it is set (a positive whole
// number, nothing else), otherwise the number of processors available, at least 1.
//
// Destruction lets the pool run out of work and joins every worker, without a time limit: the
// client must have been destroyed first (its receiver task is aborted then, and its socket is
// released on a worker before the pool ends). Neither creation nor destruction may run on one
// of the runtime's own workers.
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

#include "base/result.h"

namespace orl::points {

inline constexpr const char* kWorkerThreadsVariable = "ORLUNE_WORKER_THREADS";

// The worker count a value of ORLUNE_WORKER_THREADS asks for: ASCII digits only, above 0.
std::optional<std::size_t> parse_worker_count(std::string_view text);

class RuntimeWrapper {
 public:
  // Worker count from the environment (see above). Errors: an unusable value of the variable,
  // or the system's refusal to start a thread.
  static Result<std::unique_ptr<RuntimeWrapper>> create();
  static Result<std::unique_ptr<RuntimeWrapper>> create(std::size_t workers);

  RuntimeWrapper(const RuntimeWrapper&) = delete;
  RuntimeWrapper& operator=(const RuntimeWrapper&) = delete;
  ~RuntimeWrapper();

  asio::io_context& context() { return io_; }
  std::size_t workers() const { return threads_.size(); }

  // Runs `operation` once on a worker of the runtime and blocks the calling thread until it
  // has returned; its result (or exception) is passed back. Called from a worker, it runs in
  // place.
  template <typename Operation>
  std::invoke_result_t<Operation&> run_once(Operation operation) {
    using R = std::invoke_result_t<Operation&>;
    if (io_.get_executor().running_in_this_thread()) return operation();
    std::promise<R> promise;
    auto future = promise.get_future();
    asio::post(io_, [&promise, &operation] {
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
  RuntimeWrapper();
  void join_all();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace orl::points
