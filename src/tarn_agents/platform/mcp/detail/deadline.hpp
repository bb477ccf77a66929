#pragma once
// Awaiting an operation with a time limit. Asio's `a || b` waits for the
// first operation that *succeeds*: an operation that fails would leave it
// waiting for the timer. So the operation's failure is carried as a value
// through the race and raised again after it.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace tarn_agents::mcp {

namespace detail {
template <class T>
aio::awaitable<std::pair<std::optional<T>, std::exception_ptr>> captured(aio::awaitable<T> operation) {
  try {
    T value = co_await std::move(operation);
    co_return std::make_pair(std::optional<T>(std::move(value)), std::exception_ptr());
  } catch (...) {
    co_return std::make_pair(std::optional<T>(), std::current_exception());
  }
}
}  // namespace detail

// The operation's value; nothing when `limit` passed first (the operation is
// then cancelled). Its failure, a cancellation included, is raised.
template <class T>
aio::awaitable<std::optional<T>> before_deadline(aio::awaitable<T> operation, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await aio::current_executor(), limit);
  auto result = detail::captured(std::move(operation));
  auto expiry = timer.async_wait(aio::use_awaitable);
  std::variant<std::pair<std::optional<T>, std::exception_ptr>, std::monostate> first;
  try {
    first = co_await (std::move(result) || std::move(expiry));
  } catch (const boost::asio::multiple_exceptions& both) {
    std::rethrow_exception(both.first_exception());
  }
  if (first.index() == 1) co_return std::nullopt;
  auto& [value, failure] = std::get<0>(first);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(value);
}

}  // namespace tarn_agents::mcp
