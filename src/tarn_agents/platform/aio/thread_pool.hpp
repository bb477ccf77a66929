#pragma once
// A process-wide thread pool for blocking work (object storage, memory
// service, file I/O). `offload(fn)` runs `fn` on the pool and resumes the
// awaiting coroutine on its own executor with the result or the exception.
// `fn` runs with the caller's thread ambient value (thread_ambient.hpp).
//
// A blocking call cannot be interrupted: when the awaiting coroutine is
// cancelled, `fn` still runs to its end, its result is dropped, and the
// coroutine sees its cancellation on its own executor once `fn` returned.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/thread_ambient.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <type_traits>

namespace tarn_agents::aio {

// The executor of the process-wide pool of threads for blocking work.
asio::io_context::executor_type blocking_pool();

namespace detail {
// Spawns on the pool without the caller's cancellation slot: a pool task
// marked cancelled while `fn` runs fails on its way back (on a pool thread,
// ending the process), and a queued hand-off would keep a pointer into the
// slot of a caller that may have gone on.
inline auto uncancellable() { return asio::bind_cancellation_slot(asio::cancellation_slot(), use_awaitable); }
}  // namespace detail

template <class F>
auto offload(F fn) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto caller = co_await asio::this_coro::executor;
  // The lambdas are named: g++ 12 destroys a temporary with captures twice
  // when it is an argument inside a co_await expression.
  if constexpr (std::is_void_v<R>) {
    auto task = [fn = std::move(fn), ambient = thread_ambient()]() mutable -> awaitable<void> {
      {
        AmbientScope scope(std::move(ambient));
        fn();
      }
      co_return;
    };
    co_await asio::co_spawn(blocking_pool(), std::move(task), detail::uncancellable());
    co_await asio::post(caller, use_awaitable);
  } else {
    auto task = [fn = std::move(fn), ambient = thread_ambient()]() mutable -> awaitable<std::optional<R>> {
      std::optional<R> result;
      {
        AmbientScope scope(std::move(ambient));
        result.emplace(fn());
      }
      co_return result;
    };
    auto result = co_await asio::co_spawn(blocking_pool(), std::move(task), detail::uncancellable());
    co_await asio::post(caller, use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace tarn_agents::aio
