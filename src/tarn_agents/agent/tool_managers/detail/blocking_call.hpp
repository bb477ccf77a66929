#pragma once
// Runs a blocking call (a sub-agent's blocking
// run) off the caller's loop: the awaiting coroutine is suspended, its loop
// keeps serving, and it resumes on its own executor with the result or the
// exception.
//
// The call runs on a thread of its own that ends with it, not on a pool
// thread: the TLS library keeps per-thread state (its random generators) for
// every thread that makes ids or connections, and releases it only when that
// thread ends, which a pool thread does not do before the process exits.
// That thread carries the caller's ambient value (its telemetry span), as
// every thread the library starts for a caller does.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/aio/worker_thread.hpp"

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace tarn_agents {

template <class F>
auto run_blocking_call(F fn) -> aio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<R>, "run_blocking_call needs a result");
  // offload carries the caller's ambient value to the pool thread, and
  // start_worker from there to the call's own thread, which also knows that
  // the pool thread waits for it.
  auto on_own_thread = [fn = std::move(fn)]() mutable {
    std::optional<R> result;
    std::exception_ptr error;
    std::thread worker = aio::start_worker([&] {
      try {
        result.emplace(fn());
      } catch (...) {
        error = std::current_exception();
      }
    });
    worker.join();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  };
  auto call = aio::offload(std::move(on_own_thread));
  co_return co_await std::move(call);
}

}  // namespace tarn_agents
