#pragma once
// Sleeping in a coroutine.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace tarn_agents::aio {

// Suspends the calling coroutine for `duration` (cancellable).
template <class Rep, class Period>
awaitable<void> sleep(std::chrono::duration<Rep, Period> duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

}  // namespace tarn_agents::aio
