#pragma once
// Running coroutines from blocking code.
//
// `run_blocking` runs a coroutine to completion on a fresh io_context on the
// calling thread; when that loop is stopped before the coroutine finished, it
// raises a RuntimeError. While it runs, the thread is marked as being inside
// a loop that the library runs, which `in_library_loop()` reports (so a
// blocking entry point can refuse to nest, or move to a worker thread).

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/worker_thread.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace tarn_agents::aio {

bool in_library_loop() noexcept;

// The io_context the current thread runs as a library loop, if it said which.
asio::io_context* current_loop() noexcept;

namespace detail {
// Posts `work` to every loop a live LoopMarker names: work that must run on
// each loop's own thread (what the allocator keeps per thread).
void post_to_each_named_loop(void (*work)());
}  // namespace detail

// Marks the current thread as running a library loop (optionally naming its
// io_context) for the marker's lifetime. A named loop is known meanwhile
// (see detail::post_to_each_named_loop).
class LoopMarker {
 public:
  explicit LoopMarker(asio::io_context* loop = nullptr) noexcept;
  ~LoopMarker();
  LoopMarker(const LoopMarker&) = delete;
  LoopMarker& operator=(const LoopMarker&) = delete;

 private:
  bool previous_;
  asio::io_context* previous_loop_;
  asio::io_context* loop_;
  // The named loops' markers, linked through themselves (a marker never
  // allocates).
  LoopMarker* before_ = nullptr;
  LoopMarker* after_ = nullptr;
  friend void detail::post_to_each_named_loop(void (*work)());
};

namespace detail {
// Keeps `loop` serving other work on this thread until `done` turns true.
void serve_until(asio::io_context* loop, const std::atomic<bool>& done);

// Raised by run_blocking when its loop stopped (someone called `stop()`)
// before the coroutine finished.
[[noreturn]] void throw_loop_stopped();

// The loop of a worker thread, which another thread may stop: the worker
// publishes it while it runs and withdraws it before it is destroyed. A stop
// that comes before the loop exists stops it as soon as it is published.
class StoppableLoop {
 public:
  void publish(asio::io_context* loop);
  void withdraw() noexcept;
  void stop();

 private:
  std::mutex mutex_;
  asio::io_context* loop_ = nullptr;
  bool stop_requested_ = false;
};

// Withdraws the loop when it goes out of scope.
class Published {
 public:
  Published(StoppableLoop* owner, asio::io_context& loop) : owner_(owner) {
    if (owner_) owner_->publish(&loop);
  }
  ~Published() {
    if (owner_) owner_->withdraw();
  }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

 private:
  StoppableLoop* owner_;
};

// run_blocking, with its loop published in `published` (when given).
template <class F>
auto run_on_new_loop(F&& make, StoppableLoop* published) {
  using Awaitable = std::invoke_result_t<F>;
  using T = typename Awaitable::value_type;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  bool finished = false;
  auto wrapper = [&]() -> awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await make();
      } else {
        result.emplace(co_await make());
      }
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  {
    // The loop ends first: one that stopped early destroys the coroutines it
    // still holds while what they refer to is alive.
    asio::io_context ctx(1);
    asio::co_spawn(ctx, wrapper(), asio::detached);
    LoopMarker marker(&ctx);
    Published published_while_running(published, ctx);
    ctx.run();
  }
  if (!finished) throw_loop_stopped();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}
}  // namespace detail

template <class F>
auto run_blocking(F&& make) {
  return detail::run_on_new_loop(std::forward<F>(make), nullptr);
}

// Like run_blocking, but when the calling thread is already inside a library
// loop the coroutine runs on a new worker thread with a loop of its own. The
// caller waits for it; while waiting, the caller's own loop (when the marker
// named it) keeps serving its other work on this thread, so timers and other
// requests are not held up. When the caller's loop is stopped meanwhile (its
// server stops), the worker's loop is stopped too: the call then raises the
// "event loop stopped" RuntimeError at once.
template <class F>
auto run_blocking_anywhere(F&& make) {
  if (!in_library_loop()) return run_blocking(std::forward<F>(make));
  using T = typename std::invoke_result_t<F>::value_type;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::atomic<bool> done{false};
  detail::StoppableLoop worker_loop;
  // The worker knows this thread waits for it (see worker_thread.hpp): a
  // server whose loop this is, stopped from the worker, does not wait for
  // this thread in turn.
  std::thread worker = start_worker([&] {
    try {
      if constexpr (std::is_void_v<T>) {
        detail::run_on_new_loop(make, &worker_loop);
      } else {
        result.emplace(detail::run_on_new_loop(make, &worker_loop));
      }
    } catch (...) {
      error = std::current_exception();
    }
    done.store(true);
  });
  asio::io_context* loop = current_loop();
  detail::serve_until(loop, done);
  if (!done.load() && loop != nullptr && loop->stopped()) worker_loop.stop();
  worker.join();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace tarn_agents::aio
