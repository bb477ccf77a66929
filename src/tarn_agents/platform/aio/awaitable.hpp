#pragma once
// Coroutine basics shared by every asynchronous layer: the awaitable type,
// the executor type and the current executor. Sleeping is in sleep.hpp:
// Asio's timer brings the scheduler's headers (about a fifth of what a file
// including this one reads), which most files never need.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarn_agents::aio {

namespace asio = boost::asio;

template <class T = void>
using awaitable = asio::awaitable<T>;

using executor = asio::any_io_executor;
using asio::use_awaitable;

// The executor the calling coroutine runs on: `co_await current_executor()`
// (answered by the coroutine's own frame, with no coroutine of its own).
constexpr asio::this_coro::executor_t current_executor() noexcept { return asio::this_coro::executor; }

// Lets other ready coroutines on the executor run before continuing.
// Defined in awaitable.cpp: GCC compiles a coroutine whose body a header
// holds (an inline function, a lambda in one, a member of a class that is
// not a template) in every file that includes the header, used or not.
awaitable<void> yield_now();

}  // namespace tarn_agents::aio
