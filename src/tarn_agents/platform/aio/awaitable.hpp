#pragma once
// Coroutine basics shared by every asynchronous layer: the awaitable type,
// the executor type, sleeping and the current executor.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace tarn_agents::aio {

namespace asio = boost::asio;

template <class T = void>
using awaitable = asio::awaitable<T>;

using executor = asio::any_io_executor;
using asio::use_awaitable;

// The executor the calling coroutine runs on.
inline awaitable<executor> current_executor() { co_return co_await asio::this_coro::executor; }

// Suspends the calling coroutine for `duration` (cancellable).
template <class Rep, class Period>
awaitable<void> sleep(std::chrono::duration<Rep, Period> duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

// Lets other ready coroutines on the executor run before continuing.
inline awaitable<void> yield_now() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, use_awaitable);
}

}  // namespace tarn_agents::aio
