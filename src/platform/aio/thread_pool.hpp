#pragma once
// A process-wide thread pool for blocking work (object storage, memory
// service, file I/O). `offload(fn)` runs `fn` on the pool and resumes the
// awaiting coroutine on its own executor with the result or the exception.

#include "aio/awaitable.hpp"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <type_traits>

namespace aio {

// The executor of the process-wide pool of threads for blocking work.
asio::io_context::executor_type blocking_pool();

template <class F>
auto offload(F fn) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto caller = co_await asio::this_coro::executor;
  // The lambdas are named: g++ 12 destroys a temporary with captures twice
  // when it is an argument inside a co_await expression.
  if constexpr (std::is_void_v<R>) {
    auto task = [fn = std::move(fn)]() mutable -> awaitable<void> {
      fn();
      co_return;
    };
    co_await asio::co_spawn(blocking_pool(), std::move(task), use_awaitable);
    co_await asio::post(caller, use_awaitable);
  } else {
    auto task = [fn = std::move(fn)]() mutable -> awaitable<std::optional<R>> {
      co_return std::optional<R>(fn());
    };
    auto result = co_await asio::co_spawn(blocking_pool(), std::move(task), use_awaitable);
    co_await asio::post(caller, use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace aio
